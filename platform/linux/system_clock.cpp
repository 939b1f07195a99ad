#include "platform/linux/system_clock.h"

#include <time.h>

namespace vox::platform {

int64_t SystemClock::unix_time_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // tv_nsec is never negative, so this rounds down before 1970 too.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace vox::platform
