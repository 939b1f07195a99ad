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
// What the system reports of a combination's keys: a key of it down, every
// key up, or nothing it can tell. Where a swallowed key-down never reaches
// the system's key state (platform::KeyState::sees_swallowed_keys), the
// system reports such a key as up while it is held, so a slot holding a
// swallowed key tells nothing there.
enum class KeysReported { down, up, unknown };
KeysReported combo_reported(const KeyCombo& combo, const std::set<uint32_t>& swallowed);
std::vector<uint32_t> modifiers_first(std::vector<uint32_t> codes);

}  // namespace vox
