#pragma once
// Synthetic input with XTest. Virtual keys go to the keycode that types them
// in the current layout; a Unicode character goes to a spare keycode that is
// given the character's symbol for the moment, as desktop typing tools do.
// Every key event is noted in the injected-input ledger, so that the key
// hook hands it back with its extra-information word.
#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/input_injector.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_key_map.h"

namespace vox::platform {

class X11InputInjector : public InputInjector {
public:
    uint32_t send(const std::vector<KeyInput>& inputs) override;

private:
    bool connect();
    void send_one(const KeyInput& input);
    void press(KeyCode keycode, bool down, uint64_t extra_info);
    KeyCode keycode_for_vk(uint16_t vk);
    KeyCode void_keycode();
    KeyCode keycode_for_char(char32_t c);
    void bind_upcoming_characters();
    static std::vector<char32_t> characters_typed(const std::vector<KeyInput>& inputs);
    void bind_spare(KeyCode keycode, KeySym symbol);
    void settle_and_release_spares();

    std::mutex mutex_;
    DisplayPtr display_;
    X11KeyMap key_map_;
    // Spare keycodes bound during this send, by symbol.
    std::map<KeySym, KeyCode> bound_;
    std::map<char32_t, KeyCode> typed_down_;
    std::vector<char32_t> upcoming_;
    std::size_t next_char_ = 0;
    char16_t high_surrogate_ = 0;
};

}  // namespace vox::platform
