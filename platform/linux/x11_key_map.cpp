#include "platform/linux/x11_key_map.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace vox::platform {

namespace {

// Never destroyed: the detached hook thread may still map keys while the
// process runs its exit handlers.
const std::unordered_map<KeySym, uint32_t>& keysym_table() {
    static const auto* table = new std::unordered_map<KeySym, uint32_t>{
        {XK_Shift_L, 0xA0},
        {XK_Shift_R, 0xA1},
        {XK_Control_L, 0xA2},
        {XK_Control_R, 0xA3},
        {XK_Alt_L, 0xA4},
        {XK_Meta_L, 0xA4},
        {XK_Alt_R, 0xA5},
        {XK_Meta_R, 0xA5},
        // AltGr of the German layout is the right Alt key.
        {XK_ISO_Level3_Shift, 0xA5},
        {XK_Super_L, 0x5B},
        {XK_Super_R, 0x5C},
        {XK_Menu, 0x5D},
        {XK_space, 0x20},
        {XK_Escape, 0x1B},
        {XK_Tab, 0x09},
        {XK_ISO_Left_Tab, 0x09},
        {XK_Return, 0x0D},
        {XK_KP_Enter, 0x0D},
        {XK_BackSpace, 0x08},
        {XK_Caps_Lock, 0x14},
        {XK_Insert, 0x2D},
        {XK_Delete, 0x2E},
        {XK_Home, 0x24},
        {XK_End, 0x23},
        {XK_Prior, 0x21},
        {XK_Next, 0x22},
        {XK_Left, 0x25},
        {XK_Up, 0x26},
        {XK_Right, 0x27},
        {XK_Down, 0x28},
        {XK_Pause, 0x13},
        {XK_Scroll_Lock, 0x91},
        {XK_Print, 0x2C},
        {XK_Num_Lock, 0x90},
        {XK_KP_Multiply, 0x6A},
        {XK_KP_Add, 0x6B},
        {XK_KP_Separator, 0x6C},
        {XK_KP_Subtract, 0x6D},
        {XK_KP_Decimal, 0x6E},
        {XK_KP_Divide, 0x6F},
        {XK_comma, 0xBC},
        {XK_period, 0xBE},
        {XK_minus, 0xBD},
        // German layout keys, then the US keys at the same Windows codes.
        {XK_plus, 0xBB},
        {XK_numbersign, 0xBF},
        {XK_dead_circumflex, 0xDC},
        {XK_asciicircum, 0xDC},
        {XK_less, 0xE2},
        {XK_udiaeresis, 0xBA},
        {XK_odiaeresis, 0xC0},
        {XK_adiaeresis, 0xDE},
        {XK_ssharp, 0xDB},
        {XK_dead_acute, 0xDD},
        {XK_equal, 0xBB},
        {XK_slash, 0xBF},
        {XK_backslash, 0xDC},
        {XK_semicolon, 0xBA},
        {XK_grave, 0xC0},
        {XK_apostrophe, 0xDE},
        {XK_bracketleft, 0xDB},
        {XK_bracketright, 0xDD},
    };
    return *table;
}

// The core row's sixth column is the fourth level of the first group, which
// only Shift with AltGr reaches; the first two are what plain and shifted
// keys look up.
constexpr int kVoidColumn = 5;

bool is_void_row(const KeySym* row, int per_keycode) {
    bool marked = false;
    for (int i = 0; i < per_keycode; ++i) {
        if (row[i] == XK_VoidSymbol && i >= 1) {
            marked = true;
        } else if (row[i] != NoSymbol) {
            return false;
        }
    }
    return marked;
}

// The symbols of a typing row; none for another row. The server hands a row
// back with the first group's two symbols repeated for the second group.
std::optional<TypingRow> typing_symbols(const KeySym* row, int per_keycode) {
    if (per_keycode <= kVoidColumn || row[0] == NoSymbol || row[0] == XK_VoidSymbol || row[1] == NoSymbol ||
        row[1] == XK_VoidSymbol || row[kVoidColumn] != XK_VoidSymbol) {
        return std::nullopt;
    }
    for (int i = 2; i < per_keycode; ++i) {
        const bool repeated = (i == 2 && row[i] == row[0]) || (i == 3 && row[i] == row[1]);
        if (i != kVoidColumn && row[i] != NoSymbol && !repeated) return std::nullopt;
    }
    return TypingRow{row[0], row[1]};
}

}  // namespace

uint32_t vk_for_keysyms(KeySym plain, KeySym shifted) {
    // With Num Lock on, as it usually is, the keypad types digits.
    if (shifted >= XK_KP_0 && shifted <= XK_KP_9) return 0x60 + static_cast<uint32_t>(shifted - XK_KP_0);
    if (plain >= XK_KP_0 && plain <= XK_KP_9) return 0x60 + static_cast<uint32_t>(plain - XK_KP_0);
    if (plain >= XK_a && plain <= XK_z) return 0x41 + static_cast<uint32_t>(plain - XK_a);
    if (plain >= XK_A && plain <= XK_Z) return 0x41 + static_cast<uint32_t>(plain - XK_A);
    if (plain >= XK_0 && plain <= XK_9) return 0x30 + static_cast<uint32_t>(plain - XK_0);
    if (plain >= XK_F1 && plain <= XK_F24) return 0x70 + static_cast<uint32_t>(plain - XK_F1);
    auto known = keysym_table().find(plain);
    return known == keysym_table().end() ? 0 : known->second;
}

void follow_layout_changes(Display* display, int& xkb_event_base) {
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &xkb_event_base, &error_base, &major, &minor)) {
        xkb_event_base = -1;
        return;
    }
    const unsigned long mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, mask, mask);
}

bool is_mapping_change(XEvent& event, int xkb_event_base) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return true;
    }
    return xkb_event_base >= 0 && event.type == xkb_event_base;
}

void X11KeyMap::load(Display* display) {
    vk_of_keycode_.clear();
    keycodes_of_vk_.clear();
    spare_.clear();
    typing_.clear();
    void_ = 0;
    int min_keycode = 0, max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    KeySym* syms =
        XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode), max_keycode - min_keycode + 1, &per_keycode_);
    if (!syms) return;
    for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
        const KeySym* row = syms + (keycode - min_keycode) * per_keycode_;
        bool any = false;
        for (int i = 0; i < per_keycode_; ++i) any = any || row[i] != NoSymbol;
        if (!any) {
            spare_.push_back(static_cast<KeyCode>(keycode));
            continue;
        }
        if (auto typing = typing_symbols(row, per_keycode_)) {
            typing_[static_cast<KeyCode>(keycode)] = *typing;
            continue;
        }
        if (is_void_row(row, per_keycode_)) void_ = static_cast<KeyCode>(keycode);
        uint32_t code = vk_for_keysyms(row[0], per_keycode_ > 1 ? row[1] : NoSymbol);
        if (code == 0) code = kUnmappedKeyBase + static_cast<uint32_t>(keycode);
        vk_of_keycode_[static_cast<unsigned>(keycode)] = code;
        keycodes_of_vk_.emplace(code, static_cast<KeyCode>(keycode));
    }
    XFree(syms);
}

std::vector<KeySym> X11KeyMap::void_row() const {
    std::vector<KeySym> row(static_cast<std::size_t>(std::max(per_keycode_, 2)), NoSymbol);
    row[static_cast<std::size_t>(std::clamp(per_keycode_ - 1, 1, kVoidColumn))] = XK_VoidSymbol;
    return row;
}

std::vector<KeySym> X11KeyMap::typing_row(const TypingRow& typing) const {
    std::vector<KeySym> row(static_cast<std::size_t>(std::max(per_keycode_, kVoidColumn + 1)), NoSymbol);
    row[0] = typing.plain;
    row[1] = typing.shifted;
    row[kVoidColumn] = XK_VoidSymbol;
    return row;
}

void X11KeyMap::take_last_spare_as_void() {
    if (spare_.empty()) return;
    void_ = spare_.back();
    spare_.pop_back();
}

uint32_t X11KeyMap::vk(unsigned keycode) const {
    auto known = vk_of_keycode_.find(keycode);
    return known == vk_of_keycode_.end() ? kUnmappedKeyBase + keycode : known->second;
}

std::vector<KeyCode> X11KeyMap::keycodes(uint32_t vk) const {
    std::vector<uint32_t> codes{vk};
    if (vk == 0x10) codes = {0xA0, 0xA1};
    if (vk == 0x11) codes = {0xA2, 0xA3};
    if (vk == 0x12) codes = {0xA4, 0xA5};
    std::vector<KeyCode> found;
    for (uint32_t code : codes) {
        auto [first, last] = keycodes_of_vk_.equal_range(code);
        for (auto it = first; it != last; ++it) found.push_back(it->second);
    }
    return found;
}

}  // namespace vox::platform
