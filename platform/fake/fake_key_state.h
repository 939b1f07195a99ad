#pragma once
// Key state double: the test says which keys are down.
#include <atomic>
#include <mutex>
#include <set>

#include "platform/key_state.h"

namespace vox::platform {

class FakeKeyState : public KeyState {
public:
    bool is_down(uint32_t vk) override;
    void set_down(uint32_t vk, bool down);
    // Like Windows unless told otherwise.
    bool sees_swallowed_keys() const override { return sees_swallowed_.load(); }
    void set_sees_swallowed_keys(bool sees) { sees_swallowed_ = sees; }
    std::size_t queries() const { return queries_.load(); }

private:
    std::mutex mutex_;
    std::set<uint32_t> down_;
    std::atomic<std::size_t> queries_{0};
    std::atomic<bool> sees_swallowed_{false};
};

}  // namespace vox::platform
