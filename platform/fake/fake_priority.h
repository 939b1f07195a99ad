#pragma once
// Priority double: counts the requests and changes nothing.
#include <atomic>

#include "platform/priority.h"

namespace vox::platform {

class FakePriority : public Priority {
public:
    Result<void> raise_process_priority() override {
        ++process_raises;
        return {};
    }
    Result<void> raise_thread_to_time_critical() override {
        ++thread_raises;
        return {};
    }

    std::atomic<int> process_raises{0};
    std::atomic<int> thread_raises{0};
};

}  // namespace vox::platform
