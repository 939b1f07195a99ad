#pragma once
// Puts dictated text into the focused application: clipboard and Ctrl+V,
// typing, or nothing.
#include <chrono>
#include <string>
#include <vector>

#include "core/util/pacing.h"
#include "core/util/result.h"
#include "platform/input_injector.h"

namespace vox {

// method "none", "type", or anything else for clipboard and Ctrl+V. Errors
// read "Zwischenablage nicht erreichbar: {}", "Strg+V nicht gesendet: {}"
// or, when typing stopped before the end of the text, "Text nicht
// vollständig getippt: {}".
Result<void> paste_text(const std::string& text, const std::string& method, bool restore_clipboard);

// Returns when Shift, Ctrl, Alt and both Win keys are up. Keys that stay down
// for modifier_stuck_limit count as stuck, and the insertion goes ahead all
// the same; but not while the user holds the hotkey again: the text then
// waits for its release, for as long as the system reports a key of it down
// (hotkey_held), nor while a swallowed key would take the text
// (swallowed_key_held).
void wait_modifiers_released();
void wait_modifiers_released(const Pacing& pacing);

inline constexpr std::chrono::milliseconds modifier_stuck_limit{1500};

enum class InsertionWait { wait, go };

// The decision after one look at the keyboard; down_for is how long
// modifiers have been down since the hotkey was last held.
InsertionWait insertion_wait(bool hotkey_held, bool modifiers_up, std::chrono::milliseconds down_for);

// Errors read "Zwischenablage nicht erreichbar: {}".
Result<void> set_clipboard_text(const std::string& text);

// The inputs that type the text: Unicode key-down/up per UTF-16 code unit,
// Return for a line feed, nothing for a carriage return; one list per
// batch of at least 64 inputs, the last one possibly shorter.
std::vector<std::vector<platform::KeyInput>> typing_batches(const std::string& text);

}  // namespace vox
