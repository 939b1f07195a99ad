#pragma once
// Whether a key combination is held, on a set of pressed virtual-key codes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "core/keys/key_names.h"

namespace vox {

// Shift, Ctrl, Alt (generic and sided) and both Win keys.
bool is_modifier_key(uint32_t vk);

bool combo_satisfied(const KeyCombo& combo, const std::set<uint32_t>& pressed);
bool combo_exactly_held(const KeyCombo& combo, const std::set<uint32_t>& pressed);
bool combo_contains_key(const KeyCombo& combo, uint32_t vk);
bool combo_has_win_key(const KeyCombo& combo);
std::size_t count_extra_held_keys(const std::set<uint32_t>& pressed, const KeyCombo& combo);
// Drops the keys the system reports as up: their key-up never reached the hook.
void hold_still_down(std::set<uint32_t>& pressed);
// True when the system reports every key of the combination as up. A key
// whose key-down was swallowed never reached the system, which reports it
// as up while it is held, so a slot holding a swallowed key tells nothing;
// without any other slot the answer is false.
bool combo_reported_up(const KeyCombo& combo, const std::set<uint32_t>& swallowed);
std::vector<uint32_t> modifiers_first(std::vector<uint32_t> codes);

}  // namespace vox
