#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include "core/util/named_thread.h"

#ifdef _WIN32
#include <windows.h>

#include "core/util/utf16.h"
#else
#include <pthread.h>
#endif

namespace vox {
namespace {

// The calling thread's name as the system keeps it.
std::string system_thread_name() {
#ifdef _WIN32
    using Reader = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto read = reinterpret_cast<Reader>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR text = nullptr;
    if (!read || FAILED(read(GetCurrentThread(), &text))) return "";
    const std::string name = utf8_from_utf16(reinterpret_cast<const char16_t*>(text));
    LocalFree(text);
    return name;
#else
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
#endif
}

TEST(ThreadName, NamedThreadsCarryTheirNameForTheSystemsTools) {
    std::string seen;
    spawn_thread("controller", [&] { seen = system_thread_name(); }).join();
    EXPECT_EQ(seen, "controller");
}

TEST(ThreadName, LongNamesAreCutWhereTheSystemKeepsFewerBytes) {
    std::string seen;
    std::thread([&] {
        platform::name_current_thread("a-name-longer-than-fifteen-bytes");
        seen = system_thread_name();
    }).join();
    EXPECT_TRUE(std::string("a-name-longer-than-fifteen-bytes").starts_with(seen)) << seen;
    EXPECT_GE(seen.size(), 15u);
}

}  // namespace
}  // namespace vox
