#include "platform/linux/linux_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/errno_text.h"

namespace vox::platform {

Result<void> LinuxPriority::raise_process_priority() {
    if (setpriority(PRIO_PROCESS, 0, -5) != 0) return err(errno_text(errno));
    return {};
}

Result<void> LinuxPriority::raise_thread_to_time_critical() {
    sched_param param{};
    // Above every ordinary thread, well below the system's own real-time work.
    param.sched_priority = 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return {};
    // Without the right to real-time scheduling, the best nice value allowed.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20) != 0) return err(errno_text(errno));
    return {};
}

}  // namespace vox::platform
