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

// Ends every child still running and reaps it, waiting a short while for
// each; later spawns fail. For the program's exit, which skips the handlers
// of std::atexit (they run this too, for programs that end through exit).
void end_child_processes();

}  // namespace vox::platform
