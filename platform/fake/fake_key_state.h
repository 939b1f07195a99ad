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
    std::size_t queries() const { return queries_.load(); }

private:
    std::mutex mutex_;
    std::set<uint32_t> down_;
    std::atomic<std::size_t> queries_{0};
};

}  // namespace vox::platform
