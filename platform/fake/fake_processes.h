#pragma once
// Test double of the process service: records every start and folder request
// and hands out children that the test drives by hand.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vox::platform {

// Shared between a fake child and the test.
struct FakeChildState {
    std::mutex mutex;
    std::string program;
    std::vector<std::string> args;
    std::optional<uint32_t> exit_code;     // set: the child has ended
    std::optional<std::string> wait_error;  // set: every status query fails
    std::string error_output;
    int terminate_calls = 0;
    bool dropped = false;  // the owner let go of the child

    void finish(uint32_t code);
    void fail_queries(std::string text);
    bool running();
};

class FakeProcesses : public Processes {
public:
    Result<std::unique_ptr<ChildProcess>> spawn(const std::string& program,
                                                const std::vector<std::string>& args) override;
    Result<void> open_folder(const std::string& path) override;

    // The next starts fail with this text.
    void fail_spawns(std::string text);

    std::vector<std::shared_ptr<FakeChildState>> children();
    std::vector<std::string> opened_folders();

private:
    std::mutex mutex_;
    std::optional<std::string> spawn_error_;
    std::vector<std::shared_ptr<FakeChildState>> children_;
    std::vector<std::string> opened_folders_;
};

}  // namespace vox::platform
