#pragma once
#include "platform/stack_thread.h"

namespace vox::platform {

class Win32StackThreads : public StackThreads {
public:
    // The stack size is reserved address space; pages are committed as the
    // stack grows.
    Result<void> run_and_join(std::size_t stack_bytes, const std::string& name, std::function<void()> body) override;
};

}  // namespace vox::platform
