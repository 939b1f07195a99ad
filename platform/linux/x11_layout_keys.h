#pragma once
// The characters the active layout types by itself: for each symbol, a key
// that gives it without modifiers or with Shift in the current group and
// with the current Caps Lock, as a client would translate the key event.
#include <X11/Xlib.h>

#include <optional>
#include <set>
#include <unordered_map>

namespace vox::platform {

struct LayoutKey {
    KeyCode keycode = 0;
    bool shift = false;
};

class X11LayoutKeys {
public:
    // Reads the keyboard description and the current group; the keycodes in
    // skip are left out.
    void load(Display* display, const std::set<KeyCode>& skip);

    std::optional<LayoutKey> key_for(KeySym symbol) const;

private:
    std::unordered_map<KeySym, LayoutKey> keys_;
};

}  // namespace vox::platform
