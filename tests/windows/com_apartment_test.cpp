// Each user of COM keeps to its own apartment: the audio stack joins the
// multi-threaded one on threads that have none and leaves a thread's
// single-threaded one (the window thread's) alone; the shell enters and
// leaves one around its call.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/windows/com_support.h"
#include "platform/windows/win32_processes.h"

namespace vox::platform {
namespace {

// The apartment type, or -1 when the thread has none; the process's first
// single-threaded apartment counts as one like the others.
int apartment_of_this_thread() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return -1;
    return type == APTTYPE_MAINSTA ? APTTYPE_STA : int(type);
}

TEST(ComApartments, EachUserKeepsToItsOwn) {
    const auto open_missing_folder = [] { (void)Win32Processes().open_folder("C:\\gibt-es-nicht\\models"); };
    struct Case {
        std::string name;
        bool window_thread;  // in a single-threaded apartment before the call
        std::function<void()> call;
        int apartment_after;
    } cases[] = {
        {"audio on a worker thread", false, join_com_apartment, APTTYPE_MTA},
        {"audio on the window thread", true, join_com_apartment, APTTYPE_STA},
        {"shell on a worker thread", false, open_missing_folder, -1},
        {"shell on the window thread", true, open_missing_folder, APTTYPE_STA},
    };
    for (const Case& c : cases) {
        int after = -2;
        int after_leaving = -2;
        std::thread([&] {
            if (c.window_thread) {
                ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
            }
            c.call();
            after = apartment_of_this_thread();
            if (c.window_thread) {
                // Entered once by the window thread, so left with one call.
                CoUninitialize();
                after_leaving = apartment_of_this_thread();
            }
        }).join();
        EXPECT_EQ(after, c.apartment_after) << c.name;
        if (c.window_thread) {
            EXPECT_EQ(after_leaving, -1) << c.name;
        }
    }
}

}  // namespace
}  // namespace vox::platform
