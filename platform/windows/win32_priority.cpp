#include "platform/windows/win32_priority.h"

#include <windows.h>

#include "platform/windows/win32_error.h"

namespace vox::platform {

Result<void> Win32Priority::raise_process_priority() {
    if (!SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS)) return last_win32_error();
    return {};
}

Result<void> Win32Priority::raise_thread_to_time_critical() {
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) return last_win32_error();
    return {};
}

}  // namespace vox::platform
