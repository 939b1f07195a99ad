#pragma once
// Whether a key is physically down right now, independent of any hook.
#include <cstdint>

namespace vox::platform {

class KeyState {
public:
    virtual ~KeyState() = default;
    // vk is a Windows virtual-key code; the generic 0x10/0x11/0x12 (Shift,
    // Ctrl, Alt) are down when either side is. Callable from any thread.
    virtual bool is_down(uint32_t vk) = 0;
    // True when is_down tells of a key also while the key hook swallows its
    // events (the X server's own keymap); false where a swallowed key-down
    // never reaches the state it reads, which then has the key up while it
    // is held (Windows).
    virtual bool sees_swallowed_keys() const = 0;
};

}  // namespace vox::platform
