/*
 * Checks key combinations against sets of pressed virtual-key codes. A KeyCombo is a list of
 * slots, each a list of alternative codes: a slot counts as pressed when any of its codes is in
 * the set. A combination is satisfied when every slot is pressed, and exactly held when, in
 * addition, no other key is in the set. The platform KeyState service supplies the system's view,
 * used to prune stale keys and by combo_reported.
 */
#include "core/keys/combo_matching.h"

#include <algorithm>
#include <iterator>

#include "platform/key_state.h"
#include "platform/service.h"

namespace vox {

bool is_modifier_key(uint32_t vk) {
    return vk == 0x10 || vk == 0x11 || vk == 0x12 || vk == 0x5B || vk == 0x5C || (vk >= 0xA0 && vk <= 0xA5);
}

namespace {

bool slot_pressed(const KeySlot& slot, const std::set<uint32_t>& pressed) {
    return std::any_of(slot.begin(), slot.end(), [&](uint32_t code) { return pressed.contains(code); });
}

}  // namespace

bool combo_satisfied(const KeyCombo& combo, const std::set<uint32_t>& pressed) {
    // Without this check all_of would accept an empty combination vacuously; an empty combo never
    // matches.
    if (combo.empty() || pressed.empty()) return false;
    return std::all_of(combo.begin(), combo.end(), [&](const KeySlot& slot) { return slot_pressed(slot, pressed); });
}

bool combo_exactly_held(const KeyCombo& combo, const std::set<uint32_t>& pressed) {
    // Example: Ctrl+A is exactly held with {0xA2, 0x41}; adding 0x10 makes one extra key, so only
    // combo_satisfied still holds.
    return combo_satisfied(combo, pressed) && count_extra_held_keys(pressed, combo) == 0;
}

bool combo_contains_key(const KeyCombo& combo, uint32_t vk) {
    return std::any_of(combo.begin(), combo.end(),
                       [&](const KeySlot& slot) { return std::find(slot.begin(), slot.end(), vk) != slot.end(); });
}

bool combo_has_win_key(const KeyCombo& combo) {
    return combo_contains_key(combo, 0x5B) || combo_contains_key(combo, 0x5C);
}

std::size_t count_extra_held_keys(const std::set<uint32_t>& pressed, const KeyCombo& combo) {
    // Counts every held code that fills no slot, sided or generic alike.
    return std::count_if(pressed.begin(), pressed.end(), [&](uint32_t vk) { return !combo_contains_key(combo, vk); });
}

void hold_still_down(std::set<uint32_t>& pressed) {
    if (pressed.empty()) return;
    auto& keys = platform::service<platform::KeyState>();
    std::erase_if(pressed, [&](uint32_t vk) { return !keys.is_down(vk); });
}

KeysReported combo_reported(const KeyCombo& combo, const std::set<uint32_t>& swallowed) {
    auto& keys = platform::service<platform::KeyState>();
    const bool sees_swallowed = keys.sees_swallowed_keys();
    bool told = false;
    for (const KeySlot& slot : combo) {
        // A slot holding a swallowed code is skipped and does not set told; when every slot is
        // skipped, the result is unknown.
        if (!sees_swallowed && slot_pressed(slot, swallowed)) continue;
        if (std::any_of(slot.begin(), slot.end(), [&](uint32_t vk) { return keys.is_down(vk); })) {
            return KeysReported::down;
        }
        // A slot whose codes are all reported up only marks the answer; a later slot may still
        // report down.
        told = true;
    }
    return told ? KeysReported::up : KeysReported::unknown;
}

std::vector<uint32_t> modifiers_first(std::vector<uint32_t> codes) {
    // stable_partition keeps the order within modifiers and within the rest, e.g. {0x41, 0xA2,
    // 0x10} becomes {0xA2, 0x10, 0x41}.
    std::stable_partition(codes.begin(), codes.end(), is_modifier_key);
    return codes;
}

}  // namespace vox
