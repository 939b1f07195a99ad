#pragma once
// A thread with a stack size of our choosing, for work that needs a deep
// stack, which the standard thread cannot ask for.
#include <cstddef>
#include <functional>
#include <string>

#include "core/util/result.h"

namespace vox::platform {

class StackThreads {
public:
    virtual ~StackThreads() = default;
    // Runs the body on a new thread named name with the given stack and waits
    // for it; the error is the system's text when the thread cannot start.
    virtual Result<void> run_and_join(std::size_t stack_bytes, const std::string& name, std::function<void()> body) = 0;
};

}  // namespace vox::platform
