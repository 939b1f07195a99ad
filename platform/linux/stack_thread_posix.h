#pragma once
#include "platform/stack_thread.h"

namespace vox::platform {

class PosixStackThreads : public StackThreads {
public:
    Result<void> run_and_join(std::size_t stack_bytes, const std::string& name, std::function<void()> body) override;
};

}  // namespace vox::platform
