#include "platform/linux/x11_key_state.h"

namespace vox::platform {

bool X11KeyState::connect() {
    if (display_) return true;
    auto display = open_display();
    if (!display) return false;
    display_ = std::move(*display);
    follow_layout_changes(display_.get(), xkb_event_base_);
    key_map_.load(display_.get());
    return true;
}

// Mapping changes arrive as events, which would otherwise pile up unread.
void X11KeyState::follow_mapping_changes() {
    bool changed = false;
    while (XPending(display_.get()) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        changed = is_mapping_change(event, xkb_event_base_) || changed;
    }
    if (changed) key_map_.load(display_.get());
}

bool X11KeyState::is_down(uint32_t vk) {
    std::lock_guard lock(mutex_);
    if (!connect()) return false;
    follow_mapping_changes();
    char keys[32];
    XQueryKeymap(display_.get(), keys);
    for (KeyCode keycode : key_map_.keycodes(vk)) {
        if (keys[keycode / 8] & (1 << (keycode % 8))) return true;
    }
    return false;
}

}  // namespace vox::platform
