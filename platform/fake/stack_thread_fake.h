#pragma once
// Runs the body on a plain thread and records the stack size asked for, or
// fails as a system without threads would.
#include <optional>

#include "platform/stack_thread.h"

namespace vox::platform {

class FakeStackThreads : public StackThreads {
public:
    Result<void> run_and_join(std::size_t stack_bytes, const std::string& name, std::function<void()> body) override;

    std::optional<std::string> fail_with;
    std::size_t last_stack_bytes = 0;
    std::string last_name;
};

}  // namespace vox::platform
