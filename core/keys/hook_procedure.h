#pragma once
// The keyboard hook's decisions, free of any OS: what one key event does to
// the hook state, whether it is swallowed, what is sent and logged.
#include <optional>
#include <string>
#include <vector>

#include "core/keys/hook_state.h"
#include "platform/key_hook.h"

namespace vox {

inline constexpr uint32_t kDummyKey = 0xE8;

struct HookDecision {
    bool swallow = false;
    // The event carried the injected-input marker and was not looked at.
    bool untouched = false;
    std::vector<HookEvent> events;
    // Written after the lock is released, in this order.
    std::vector<std::string> log_lines;
    bool inject_dummy = false;
    // Capture mode handled the event (the hook's progress marker stays 1).
    bool capture_step = false;
};

// The "Taste ..." line for modifiers and the dummy key, with the debug flag.
std::optional<std::string> key_debug_line(const platform::KeyEvent& event);

// Decides on one event with the state already locked; sends nothing.
HookDecision decide_key_event(HookState& state, const platform::KeyEvent& event, bool debug);

// The timer's look at the state, already locked: drops the keys the system
// reports as up, and releases an active hotkey whose keys the system reports
// as up although the procedure never saw them go (the system drops a hook
// that answers too slowly, and every later event with it).
HookDecision decide_timer_tick(HookState& state);

// Sends the decided events through the stored sender, if there is one.
void send_hook_events(const HookState& state, const std::vector<HookEvent>& events);

// The procedure the hook backend calls: locks the state, decides, sends the
// events, logs, injects the dummy key. Returns true to swallow.
bool keyboard_hook_proc(const platform::KeyEvent& event);

// The keys this state may swallow, each with the keys held with it then:
// the hotkey's non-modifier keys, the cancel keys while a recording runs,
// suppressed keys, everything in capture.
platform::SwallowKeys swallow_keys_for(const HookState& state);

}  // namespace vox
