#pragma once
// Key state from the X server's keymap, on a connection of its own.
#include <mutex>

#include "platform/key_state.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_key_map.h"

namespace vox::platform {

class X11KeyState : public KeyState {
public:
    bool is_down(uint32_t vk) override;
    // A grab only decides who gets a key's events; the keymap is the
    // keyboard's.
    bool sees_swallowed_keys() const override { return true; }

private:
    bool connect();
    void follow_mapping_changes();

    std::mutex mutex_;
    DisplayPtr display_;
    X11KeyMap key_map_;
    int xkb_event_base_ = -1;
};

}  // namespace vox::platform
