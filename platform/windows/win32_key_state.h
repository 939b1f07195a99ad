#pragma once
// The asynchronous key state: the keyboard as the system's input thread last
// saw it, independent of any message queue.
#include "platform/key_state.h"

namespace vox::platform {

class Win32KeyState : public KeyState {
public:
    bool is_down(uint32_t vk) override;
};

}  // namespace vox::platform
