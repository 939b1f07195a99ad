#pragma once
// Child processes on Windows: CreateProcessW with a command line quoted so
// that the child's runtime splits it back into the arguments given, no
// console window, standard error through a pipe drained by a reader thread.
// Every child joins one job object that the system closes when the program
// ends, however it ends, and closing it ends the children.
#include "platform/process.h"

namespace vox::platform {

class Win32Processes : public Processes {
public:
    Result<std::unique_ptr<ChildProcess>> spawn(const std::string& program,
                                                const std::vector<std::string>& args) override;
    // Hands the folder to the shell, which shows it in Explorer.
    Result<void> open_folder(const std::string& path) override;
};

}  // namespace vox::platform
