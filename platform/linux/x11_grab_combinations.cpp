#include "platform/linux/x11_grab_combinations.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace vox::platform {

namespace {

constexpr unsigned kAllBits = 0xFF;

// The modifier states a key's other keys can give: one for each choice of a
// code from every slot.
std::set<unsigned> states_of(const std::vector<std::vector<uint32_t>>& slots, const KeycodesOf& keycodes_of,
                             const ModifierMap& modifiers) {
    std::set<unsigned> states{0};
    for (const std::vector<uint32_t>& slot : slots) {
        std::set<unsigned> slot_bits;
        for (uint32_t vk : slot) {
            for (KeyCode keycode : keycodes_of(vk)) slot_bits.insert(modifiers.bits_of(keycode));
        }
        std::set<unsigned> combined;
        for (unsigned state : states) {
            for (unsigned bits : slot_bits) combined.insert(state | bits);
        }
        states = std::move(combined);
    }
    return states;
}

}  // namespace

ModifierMap ModifierMap::read(Display* display) {
    ModifierMap map;
    XModifierKeymap* server = XGetModifierMapping(display);
    if (!server) return map;
    for (int bit = 0; bit < 8; ++bit) {
        for (int i = 0; i < server->max_keypermod; ++i) {
            const KeyCode keycode = server->modifiermap[bit * server->max_keypermod + i];
            if (keycode == 0) continue;
            map.keycodes[static_cast<std::size_t>(bit)].push_back(keycode);
            if (XkbKeycodeToKeysym(display, keycode, 0, 0) == XK_Num_Lock) map.num_lock = 1u << bit;
        }
    }
    XFreeModifiermap(server);
    return map;
}

unsigned ModifierMap::bits_of(KeyCode keycode) const {
    unsigned bits = 0;
    for (std::size_t bit = 0; bit < keycodes.size(); ++bit) {
        for (KeyCode held : keycodes[bit]) {
            if (held == keycode) bits |= 1u << bit;
        }
    }
    return bits;
}

unsigned ModifierMap::live_bits() const {
    unsigned bits = LockMask | num_lock;
    for (std::size_t bit = 0; bit < keycodes.size(); ++bit) {
        if (!keycodes[bit].empty()) bits |= 1u << bit;
    }
    return bits;
}

GrabCombinations grab_combinations(const SwallowKeys& keys, const KeycodesOf& keycodes_of,
                                   const ModifierMap& modifiers) {
    const std::set<unsigned> lock_states{0, LockMask, modifiers.num_lock, LockMask | modifiers.num_lock};
    const unsigned live = modifiers.live_bits();
    GrabCombinations grabs;
    for (const SwallowKey& key : keys.keys) {
        const std::set<unsigned> needed = states_of(key.with, keycodes_of, modifiers);
        std::set<unsigned> states;
        if (key.with_others) {
            // A bit no key sets never shows up in a press.
            for (unsigned state = 0; state <= kAllBits; ++state) {
                if ((state & ~live) != 0) continue;
                for (unsigned bits : needed) {
                    if ((state & bits) == bits) states.insert(state);
                }
            }
        } else {
            for (unsigned bits : needed) {
                for (unsigned locks : lock_states) states.insert(bits | locks);
            }
        }
        if (states.empty()) continue;
        for (KeyCode keycode : keycodes_of(key.vk)) grabs[keycode].insert(states.begin(), states.end());
    }
    return grabs;
}

}  // namespace vox::platform
