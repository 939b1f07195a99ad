#pragma once
// Input injector double: records every batch; optionally hands each input
// back to a fake key hook, the way a desktop shows injected input to hooks.
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/input_injector.h"

namespace vox::platform {

class FakeKeyHook;

class FakeInputInjector : public InputInjector {
public:
    uint32_t send(const std::vector<KeyInput>& inputs) override;

    void loop_back_to(FakeKeyHook* hook);
    std::vector<std::vector<KeyInput>> batches() const;
    // Time of each send, for checking the pauses between batches.
    std::vector<std::chrono::steady_clock::time_point> send_times() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<KeyInput>> batches_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    FakeKeyHook* loop_back_ = nullptr;
};

}  // namespace vox::platform
