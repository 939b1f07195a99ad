#include "platform/linux/x11_input_injector.h"

#include <X11/extensions/XTest.h>

#include <thread>

#include "platform/linux/injected_ledger.h"

namespace vox::platform {

namespace {

// Clients translate a keycode with the mapping they know when they read the
// event; a spare keycode is rebound only after they have had time for that.
constexpr auto kSettleTime = std::chrono::milliseconds(40);

KeySym keysym_for_char(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 | c;
}

}  // namespace

bool X11InputInjector::connect() {
    if (display_) return true;
    auto display = open_display();
    if (!display) return false;
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) return false;
    display_ = std::move(*display);
    key_map_.load(display_.get());
    return true;
}

uint32_t X11InputInjector::send(const std::vector<KeyInput>& inputs) {
    std::lock_guard lock(mutex_);
    if (inputs.empty() || !connect()) return 0;
    key_map_.load(display_.get());
    upcoming_ = characters_typed(inputs);
    next_char_ = 0;
    for (const KeyInput& input : inputs) send_one(input);
    XSync(display_.get(), False);
    settle_and_release_spares();
    return static_cast<uint32_t>(inputs.size());
}

// The characters that the Unicode key-downs type, in order.
std::vector<char32_t> X11InputInjector::characters_typed(const std::vector<KeyInput>& inputs) {
    std::vector<char32_t> characters;
    char16_t high = 0;
    for (const KeyInput& input : inputs) {
        if ((input.flags & kInputUnicode) == 0 || (input.flags & kInputKeyUp) != 0) continue;
        const char16_t unit = input.scan;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (high) characters.push_back(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
            high = 0;
        } else {
            characters.push_back(unit);
        }
    }
    return characters;
}

void X11InputInjector::send_one(const KeyInput& input) {
    const bool down = (input.flags & kInputKeyUp) == 0;
    if ((input.flags & kInputUnicode) == 0) {
        if (KeyCode keycode = keycode_for_vk(input.vk)) press(keycode, down, input.extra_info);
        return;
    }
    const char16_t unit = input.scan;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // The character is complete with its low surrogate.
        if (down) high_surrogate_ = unit;
        return;
    }
    char32_t c = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (high_surrogate_ == 0) return;
        c = 0x10000 + ((static_cast<char32_t>(high_surrogate_) - 0xD800) << 10) + (unit - 0xDC00);
    }
    if (down) {
        KeyCode keycode = keycode_for_char(c);
        ++next_char_;
        if (keycode) {
            typed_down_[c] = keycode;
            press(keycode, true, input.extra_info);
        }
        return;
    }
    if (auto typed = typed_down_.find(c); typed != typed_down_.end()) {
        press(typed->second, false, input.extra_info);
        typed_down_.erase(typed);
    }
    high_surrogate_ = 0;
}

void X11InputInjector::press(KeyCode keycode, bool down, uint64_t extra_info) {
    note_injected(keycode, down, extra_info);
    XTestFakeKeyEvent(display_.get(), keycode, down ? True : False, CurrentTime);
}

KeyCode X11InputInjector::keycode_for_vk(uint16_t vk) {
    const auto keycodes = key_map_.keycodes(vk);
    if (!keycodes.empty()) return keycodes.front();
    return void_keycode();
}

// A key the layout lacks (the dummy key among them) still makes a key event,
// on a keycode that types nothing. A spare keycode would do only while no
// typing tool binds it: they take empty keycodes as scratch space, so a tap
// could land while one of them types a blank there, which a held Ctrl turns
// into a NUL byte. So one spare is kept for this, marked as taken by a
// symbol on a level that keys are not typed on, and left so after the
// program ends; the next run finds it again.
KeyCode X11InputInjector::void_keycode() {
    if (KeyCode kept = key_map_.void_keycode()) return kept;
    const auto& spare = key_map_.spare_keycodes();
    if (spare.empty()) return 0;
    std::vector<KeySym> row = key_map_.void_row();
    XChangeKeyboardMapping(display_.get(), spare.back(), static_cast<int>(row.size()), row.data(), 1);
    XSync(display_.get(), False);
    key_map_.take_last_spare_as_void();
    return key_map_.void_keycode();
}

KeyCode X11InputInjector::keycode_for_char(char32_t c) {
    if (auto bound = bound_.find(keysym_for_char(c)); bound != bound_.end()) return bound->second;
    settle_and_release_spares();
    bind_upcoming_characters();
    auto bound = bound_.find(keysym_for_char(c));
    return bound == bound_.end() ? 0 : bound->second;
}

// Binds as many of the characters still to come as there are spare
// keycodes, all at once, and gives clients time to learn the new mapping
// before any key of it arrives: a client that reads a key event before the
// mapping it was meant for would type the wrong character.
void X11InputInjector::bind_upcoming_characters() {
    // The last spare stays free: a key the layout lacks may claim it meanwhile.
    const auto& spare = key_map_.spare_keycodes();
    if (spare.size() < 2) return;
    for (std::size_t i = next_char_; i < upcoming_.size() && bound_.size() < spare.size() - 1; ++i) {
        const KeySym symbol = keysym_for_char(upcoming_[i]);
        if (bound_.contains(symbol)) continue;
        const KeyCode keycode = spare[bound_.size()];
        bind_spare(keycode, symbol);
        bound_[symbol] = keycode;
    }
    XSync(display_.get(), False);
    std::this_thread::sleep_for(kSettleTime);
}

void X11InputInjector::bind_spare(KeyCode keycode, KeySym symbol) {
    std::vector<KeySym> row(static_cast<std::size_t>(key_map_.keysyms_per_keycode()), NoSymbol);
    row[0] = symbol;
    if (row.size() > 1) row[1] = symbol;
    XChangeKeyboardMapping(display_.get(), keycode, key_map_.keysyms_per_keycode(), row.data(), 1);
}

void X11InputInjector::settle_and_release_spares() {
    if (bound_.empty()) return;
    // The key events typed so far must reach the server before the settle
    // time starts: sent together with the rebinding, they would be read with
    // the mapping that follows them.
    XSync(display_.get(), False);
    std::this_thread::sleep_for(kSettleTime);
    for (const auto& [symbol, keycode] : bound_) bind_spare(keycode, NoSymbol);
    XSync(display_.get(), False);
    bound_.clear();
}

}  // namespace vox::platform
