#pragma once
// The asynchronous key state: the keyboard as the system's input thread last
// saw it, independent of any message queue.
#include "platform/key_state.h"

namespace vox::platform {

class Win32KeyState : public KeyState {
public:
    bool is_down(uint32_t vk) override;
    // A key-down that the low-level hook drops never updates the
    // asynchronous key state.
    bool sees_swallowed_keys() const override { return false; }
};

}  // namespace vox::platform
