#pragma once
// Child processes on Linux: posix_spawn, a pipe for standard error drained by
// a reader thread, waitpid for the status, SIGKILL to end a child.
#include "platform/process.h"

namespace vox::platform {

class LinuxProcesses : public Processes {
public:
    Result<std::unique_ptr<ChildProcess>> spawn(const std::string& program,
                                                const std::vector<std::string>& args) override;
    Result<void> open_folder(const std::string& path) override;
};

}  // namespace vox::platform
