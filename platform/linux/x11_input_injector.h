#pragma once
// Synthetic input with XTest. Virtual keys go to the keycode that types them
// in the current layout. A character goes to the key that the layout types
// it on, with Shift if need be; a character the layout lacks goes to a
// typing keycode, a spare one given the character's symbol as desktop
// typing tools do. A send stops with an error at a character that no key
// can type safely. Every key event is noted in the injected-input ledger,
// so that the key hook hands it back with its extra-information word.
#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/input_injector.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_key_map.h"
#include "platform/linux/x11_layout_keys.h"
#include "platform/linux/x11_typing_keycodes.h"

namespace vox::platform {

class X11InputInjector : public InputInjector {
public:
    Result<void> send(const std::vector<KeyInput>& inputs) override;

private:
    using Key = X11TypingKeycodes::Key;

    Result<void> connect();
    Result<void> send_one(const KeyInput& input);
    void press(KeyCode keycode, bool down, uint64_t extra_info);
    KeyCode keycode_for_vk(uint16_t vk);
    KeyCode void_keycode();
    std::optional<Key> layout_key(KeySym symbol) const;
    std::vector<KeySym> symbols_without_layout_keys(const std::vector<KeyInput>& inputs) const;

    std::mutex mutex_;
    DisplayPtr display_;
    X11KeyMap key_map_;
    X11LayoutKeys layout_keys_;
    X11TypingKeycodes typing_keycodes_;
    std::map<char32_t, Key> typed_down_;
    char16_t high_surrogate_ = 0;
};

}  // namespace vox::platform
