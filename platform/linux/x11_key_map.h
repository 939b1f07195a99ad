#pragma once
// Translation between X keycodes and Windows virtual-key codes, following
// the active layout the way Windows does: a key's code comes from the symbol
// it types without modifiers, so on a German layout the key right of "0"
// is the sharp-s key, not the minus key.
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <vector>

namespace vox::platform {

// Codes for keys without a Windows counterpart: one per keycode, above every
// real virtual-key code.
inline constexpr uint32_t kUnmappedKeyBase = 0x100;

uint32_t vk_for_keysyms(KeySym plain, KeySym shifted);

// A keycode that typing has given characters: one typed without modifiers,
// one with Shift (the same one while the second level is unused).
struct TypingRow {
    KeySym plain = NoSymbol;
    KeySym shifted = NoSymbol;
    bool operator==(const TypingRow&) const = default;
};

// Asks for the events that announce a new layout or keymap (XKB ones, as
// setxkbmap and layout switchers send no core mapping event to XKB
// clients); stores the XKB event base, or -1 without XKB.
void follow_layout_changes(Display* display, int& xkb_event_base);
// True for an event after which the keycode mapping must be read anew.
bool is_mapping_change(XEvent& event, int xkb_event_base);

class X11KeyMap {
public:
    // Reads the server's current mapping.
    void load(Display* display);

    uint32_t vk(unsigned keycode) const;
    // Every keycode giving vk; for the generic Shift, Ctrl and Alt codes the
    // keys of both sides.
    std::vector<KeyCode> keycodes(uint32_t vk) const;
    // Keycodes without any symbol, free for remapping.
    const std::vector<KeyCode>& spare_keycodes() const { return spare_; }
    // Keycodes that typing has given characters: marked like the void
    // keycode, so that they are known again after a restart. They count
    // neither as spare nor as keys of the layout.
    const std::map<KeyCode, TypingRow>& typing_keycodes() const { return typing_; }
    int keysyms_per_keycode() const { return per_keycode_; }
    // A keycode kept for keys the layout lacks: no symbol on the levels
    // that typing reaches, VoidSymbol on a far level only to mark it as
    // taken. 0 when there is none.
    KeyCode void_keycode() const { return void_; }
    // The row that marks a keycode as such.
    std::vector<KeySym> void_row() const;
    // The row of a typing keycode: its two symbols, the mark of the void
    // row beside them.
    std::vector<KeySym> typing_row(const TypingRow& typing) const;
    // Takes the last spare keycode as the void keycode, once the server has
    // been given its row; the other spares keep their places.
    void take_last_spare_as_void();

private:
    std::map<unsigned, uint32_t> vk_of_keycode_;
    std::multimap<uint32_t, KeyCode> keycodes_of_vk_;
    std::vector<KeyCode> spare_;
    std::map<KeyCode, TypingRow> typing_;
    KeyCode void_ = 0;
    int per_keycode_ = 1;
};

}  // namespace vox::platform
