#include "platform/fake/fake_input_injector.h"

#include "platform/fake/fake_key_hook.h"

namespace vox::platform {

Result<void> FakeInputInjector::send(const std::vector<KeyInput>& inputs) {
    FakeKeyHook* hook;
    {
        std::lock_guard lock(mutex_);
        if (error_) {
            if (sends_before_error_ == 0) return err(*error_);
            --sends_before_error_;
        }
        batches_.push_back(inputs);
        times_.push_back(std::chrono::steady_clock::now());
        hook = loop_back_;
    }
    if (hook) {
        for (const KeyInput& input : inputs) {
            hook->feed_async({input.vk, (input.flags & kInputKeyUp) == 0, input.extra_info});
        }
    }
    return {};
}

void FakeInputInjector::loop_back_to(FakeKeyHook* hook) {
    std::lock_guard lock(mutex_);
    loop_back_ = hook;
}

void FakeInputInjector::fail_sends(std::optional<std::string> error, std::size_t after) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    sends_before_error_ = after;
}

std::vector<std::vector<KeyInput>> FakeInputInjector::batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
}

std::vector<std::chrono::steady_clock::time_point> FakeInputInjector::send_times() const {
    std::lock_guard lock(mutex_);
    return times_;
}

}  // namespace vox::platform
