#include "platform/linux/x11_input_injector.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <set>
#include <utility>

#include "platform/linux/injected_ledger.h"

namespace vox::platform {

namespace {

KeySym keysym_for_char(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 | c;
}

char32_t combine_surrogates(char16_t high, char16_t low) {
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (low - 0xDC00);
}

void drop_events(Display* display) {
    while (XPending(display)) {
        XEvent dropped;
        XNextEvent(display, &dropped);
    }
}

}  // namespace

Result<void> X11InputInjector::connect() {
    if (display_) return {};
    auto display = open_display();
    if (!display) return err(display.error());
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) {
        return err("the X server lacks the XTEST extension");
    }
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display->get(), &opcode, &event_base, &error_base, &major, &minor)) {
        return err("the X server lacks the XKEYBOARD extension");
    }
    display_ = std::move(*display);
    return {};
}

Result<void> X11InputInjector::send(const std::vector<KeyInput>& inputs) {
    std::lock_guard lock(mutex_);
    if (inputs.empty()) return {};
    if (Result<void> connected = connect(); !connected) return connected;
    // Every client is told of each mapping change; nothing here reads them.
    drop_events(display_.get());
    key_map_.load(display_.get());
    std::set<KeyCode> typing;
    for (const auto& keycode : key_map_.typing_keycodes()) typing.insert(keycode.first);
    layout_keys_.load(display_.get(), typing);
    typing_keycodes_.begin(display_.get(), key_map_, !key_map_.keycodes(0x10).empty(),
                           symbols_without_layout_keys(inputs));
    Result<void> sent;
    for (const KeyInput& input : inputs) {
        sent = send_one(input);
        if (!sent) break;
    }
    typing_keycodes_.end();
    if (!sent) {
        typed_down_.clear();
        high_surrogate_ = 0;
    }
    return sent;
}

// The symbols of the characters that the Unicode key-downs type and that
// need a typing keycode, in order.
std::vector<KeySym> X11InputInjector::symbols_without_layout_keys(const std::vector<KeyInput>& inputs) const {
    std::vector<KeySym> symbols;
    char16_t high = 0;
    for (const KeyInput& input : inputs) {
        if ((input.flags & kInputUnicode) == 0 || (input.flags & kInputKeyUp) != 0) continue;
        const char16_t unit = input.scan;
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high = unit;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (high == 0) continue;
            c = combine_surrogates(std::exchange(high, 0), unit);
        }
        if (!layout_key(keysym_for_char(c))) symbols.push_back(keysym_for_char(c));
    }
    return symbols;
}

Result<void> X11InputInjector::send_one(const KeyInput& input) {
    const bool down = (input.flags & kInputKeyUp) == 0;
    if ((input.flags & kInputUnicode) == 0) {
        if (KeyCode keycode = keycode_for_vk(input.vk)) press(keycode, down, input.extra_info);
        return {};
    }
    const char16_t unit = input.scan;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // The character is complete with its low surrogate.
        if (down) high_surrogate_ = unit;
        return {};
    }
    char32_t c = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (high_surrogate_ == 0) return {};
        c = combine_surrogates(high_surrogate_, unit);
    }
    if (down) {
        const KeySym symbol = keysym_for_char(c);
        const auto in_layout = layout_key(symbol);
        Result<Key> key = in_layout ? Result<Key>(*in_layout) : typing_keycodes_.key_for(symbol);
        if (!key) return err(key.error());
        typed_down_[c] = *key;
        if (key->shift) press(keycode_for_vk(0x10), true, input.extra_info);
        press(key->keycode, true, input.extra_info);
        return {};
    }
    if (auto typed = typed_down_.find(c); typed != typed_down_.end()) {
        press(typed->second.keycode, false, input.extra_info);
        if (typed->second.shift) press(keycode_for_vk(0x10), false, input.extra_info);
        typed_down_.erase(typed);
    }
    high_surrogate_ = 0;
    return {};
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

// The layout's own key needs no change of the mapping, so no client can
// read it wrongly; Shift counts only where the layout has a Shift key.
std::optional<X11InputInjector::Key> X11InputInjector::layout_key(KeySym symbol) const {
    auto key = layout_keys_.key_for(symbol);
    if (!key || (key->shift && key_map_.keycodes(0x10).empty())) return std::nullopt;
    return Key{key->keycode, key->shift};
}

}  // namespace vox::platform
