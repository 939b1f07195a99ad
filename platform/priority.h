#pragma once
// Scheduling priority of the process and of single threads. Raising may need
// privileges the user lacks; callers treat a failure as harmless.
#include "core/util/result.h"

namespace vox::platform {

class Priority {
public:
    virtual ~Priority() = default;
    // The whole process a step above normal.
    virtual Result<void> raise_process_priority() = 0;
    // The calling thread as high as the system allows (for the key hook).
    virtual Result<void> raise_thread_to_time_critical() = 0;
};

}  // namespace vox::platform
