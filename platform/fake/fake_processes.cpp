#include "platform/fake/fake_processes.h"

namespace vox::platform {

void FakeChildState::finish(uint32_t code) {
    std::lock_guard lock(mutex);
    exit_code = code;
}

void FakeChildState::fail_queries(std::string text) {
    std::lock_guard lock(mutex);
    wait_error = std::move(text);
}

bool FakeChildState::running() {
    std::lock_guard lock(mutex);
    return !exit_code.has_value();
}

namespace {

class FakeChild : public ChildProcess {
public:
    explicit FakeChild(std::shared_ptr<FakeChildState> state) : state_(std::move(state)) {}
    ~FakeChild() override {
        std::lock_guard lock(state_->mutex);
        state_->dropped = true;
    }

    Result<std::optional<uint32_t>> try_wait() override {
        std::lock_guard lock(state_->mutex);
        if (state_->wait_error) return err(*state_->wait_error);
        return state_->exit_code;
    }

    Result<void> terminate() override {
        std::lock_guard lock(state_->mutex);
        ++state_->terminate_calls;
        if (!state_->exit_code) state_->exit_code = 1;
        return {};
    }

    std::string error_output() override {
        std::lock_guard lock(state_->mutex);
        return state_->error_output;
    }

private:
    std::shared_ptr<FakeChildState> state_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> FakeProcesses::spawn(const std::string& program,
                                                           const std::vector<std::string>& args) {
    std::lock_guard lock(mutex_);
    if (spawn_error_) return err(*spawn_error_);
    auto state = std::make_shared<FakeChildState>();
    state->program = program;
    state->args = args;
    children_.push_back(state);
    return std::unique_ptr<ChildProcess>(std::make_unique<FakeChild>(state));
}

Result<void> FakeProcesses::open_folder(const std::string& path) {
    std::lock_guard lock(mutex_);
    opened_folders_.push_back(path);
    return {};
}

void FakeProcesses::fail_spawns(std::string text) {
    std::lock_guard lock(mutex_);
    spawn_error_ = std::move(text);
}

std::vector<std::shared_ptr<FakeChildState>> FakeProcesses::children() {
    std::lock_guard lock(mutex_);
    return children_;
}

std::vector<std::string> FakeProcesses::opened_folders() {
    std::lock_guard lock(mutex_);
    return opened_folders_;
}

}  // namespace vox::platform
