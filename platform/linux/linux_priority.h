#pragma once
// Priorities through nice values; real-time scheduling for the key hook
// thread when the user may have it.
#include "platform/priority.h"

namespace vox::platform {

class LinuxPriority : public Priority {
public:
    Result<void> raise_process_priority() override;
    Result<void> raise_thread_to_time_critical() override;
};

}  // namespace vox::platform
