#pragma once
// Child processes: started from an argument list (never through a shell),
// their standard error collected while they run so that a chatty child can
// never block on a full pipe, polled without waiting, and ended on request.
// Children still running when the program exits are ended with it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/result.h"

namespace vox::platform {

class ChildProcess {
public:
    virtual ~ChildProcess() = default;

    // The exit code once the child has ended, nothing while it runs; an
    // error text when the system cannot tell.
    virtual Result<std::optional<uint32_t>> try_wait() = 0;

    // Ends the child at once and waits until it is gone. Harmless when it has
    // already ended.
    virtual Result<void> terminate() = 0;

    // Everything the child wrote to its standard error until now.
    virtual std::string error_output() = 0;
};

class Processes {
public:
    virtual ~Processes() = default;

    // Starts program (a path, or a bare name looked up in the program search
    // path) with args after it. Standard input and output go to the null
    // device; no console window is shown.
    virtual Result<std::unique_ptr<ChildProcess>> spawn(const std::string& program,
                                                        const std::vector<std::string>& args) = 0;

    // Shows a folder in the desktop's file manager; does not wait for it.
    virtual Result<void> open_folder(const std::string& path) = 0;
};

}  // namespace vox::platform
