#include "platform/windows/com_support.h"

#include <cstdio>

#include "platform/os_error.h"
#include "platform/windows/win32_error.h"

namespace vox::platform {

namespace {

// Leaves the apartment when the thread ends. It holds no state: MinGW's
// emulated thread-local storage frees a thread-local object's memory before
// its destructor runs, so a destructor that read a member would read freed
// memory.
struct LeaveAtThreadEnd {
    ~LeaveAtThreadEnd() { CoUninitialize(); }
};

}  // namespace

void join_com_apartment() {
    thread_local bool joined = false;
    if (joined) return;
    joined = true;
    // A thread in an apartment of another kind keeps it, and has nothing to leave.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
    thread_local LeaveAtThreadEnd leave;
}

// Most audio errors have no system message; their number names them.
std::string hresult_text(HRESULT result) {
    const auto code = static_cast<DWORD>(result);
    char number[32];
    std::snprintf(number, sizeof number, "HRESULT 0x%08lX", static_cast<unsigned long>(code));
    return os_error_text(system_message(code).value_or(number), static_cast<int32_t>(code));
}

}  // namespace vox::platform
