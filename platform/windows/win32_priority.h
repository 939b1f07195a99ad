#pragma once
// Priorities through the process's priority class and the thread priority.
#include "platform/priority.h"

namespace vox::platform {

class Win32Priority : public Priority {
public:
    Result<void> raise_process_priority() override;
    Result<void> raise_thread_to_time_critical() override;
};

}  // namespace vox::platform
