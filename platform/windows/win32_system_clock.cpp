#include "platform/windows/win32_system_clock.h"

#include <windows.h>

namespace vox::platform {

namespace {
constexpr int64_t kUnixEpochAsFileTime = 116'444'736'000'000'000;
constexpr int64_t kFileTimeUnitsPerMs = 10'000;
}  // namespace

int64_t unix_ms_from_file_time(uint64_t file_time) {
    const int64_t since_epoch = static_cast<int64_t>(file_time) - kUnixEpochAsFileTime;
    const int64_t ms = since_epoch / kFileTimeUnitsPerMs;
    // Division truncates toward zero; before 1970 that would round up.
    return since_epoch % kFileTimeUnitsPerMs < 0 ? ms - 1 : ms;
}

int64_t Win32SystemClock::unix_time_ms() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return unix_ms_from_file_time((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}  // namespace vox::platform
