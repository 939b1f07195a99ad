#pragma once
// Input injector double: records every batch; optionally hands each input
// back to a fake key hook, the way a desktop shows injected input to hooks;
// can be told to fail.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_injector.h"

namespace vox::platform {

class FakeKeyHook;

class FakeInputInjector : public InputInjector {
public:
    Result<void> send(const std::vector<KeyInput>& inputs) override;

    void loop_back_to(FakeKeyHook* hook);
    // After `after` more sends have gone out, every send fails with this
    // text and injects nothing; nullopt lets them succeed again.
    void fail_sends(std::optional<std::string> error, std::size_t after = 0);
    // The batches that went out.
    std::vector<std::vector<KeyInput>> batches() const;
    // Time of each send that went out, for checking the pauses between
    // batches.
    std::vector<std::chrono::steady_clock::time_point> send_times() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<KeyInput>> batches_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    FakeKeyHook* loop_back_ = nullptr;
    std::optional<std::string> error_;
    std::size_t sends_before_error_ = 0;
};

}  // namespace vox::platform
