#pragma once
// The modifier states in which the key hook grabs a key. A grab names a key
// and one exact modifier state; AnyModifier stands for all of them, and
// when another client holds one of them (a window manager's Alt+Esc) the
// whole request fails and the key is not grabbed at all. So each state is
// grabbed on its own, and only those in which the procedure may swallow the
// key.
#include <X11/Xlib.h>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "platform/key_hook.h"

namespace vox::platform {

// The server's modifier mapping: the keycodes that set each of the eight
// modifier bits (Shift, Lock, Control, Mod1 to Mod5).
struct ModifierMap {
    std::array<std::vector<KeyCode>, 8> keycodes;
    // The bit that Num Lock locks, found by its key; 0 without one.
    unsigned num_lock = 0;

    static ModifierMap read(Display* display);
    // The bits a key sets while it is held.
    unsigned bits_of(KeyCode keycode) const;
    // The bits some key sets, with Caps Lock's and Num Lock's.
    unsigned live_bits() const;
};

using KeycodesOf = std::function<std::vector<KeyCode>(uint32_t vk)>;
// Each keycode to grab with the modifier states to grab it in.
using GrabCombinations = std::map<KeyCode, std::set<unsigned>>;

// A key swallowed only with exactly its combination held is grabbed in the
// states its other keys give, with Caps Lock and Num Lock on or off, as
// locks are no keys the user holds; a key swallowed whatever else is held,
// in every state that contains those.
GrabCombinations grab_combinations(const SwallowKeys& keys, const KeycodesOf& keycodes_of,
                                   const ModifierMap& modifiers);

}  // namespace vox::platform
