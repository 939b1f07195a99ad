/*
 * Decides what each keyboard event does to the shared HookState, then carries the decision out.
 * decide_key_event routes each event to one step: capture mode records a new combination, a
 * key-down may cancel a recording or activate the hotkey, and a key-up may end or activate the
 * hotkey. Each step only fills a HookDecision and changes the state. keyboard_hook_proc locks the
 * state, decides, and sends events and republishes the swallow keys while still locked. It then
 * writes log lines and injects the dummy key after the lock is released.
 */
#include "core/keys/hook_procedure.h"

#include <algorithm>
#include <cstdio>

#include "core/app/phase_markers.h"
#include "core/keys/combo_matching.h"
#include "core/keys/hotkey_thread.h"
#include "core/keys/injected_marker.h"
#include "core/store/log.h"
#include "platform/input_injector.h"
#include "platform/service.h"

namespace vox {

namespace {

// Joins with '+', e.g. {0xA2, 0x41} gives "ctrl_left+a", a form parse_combo reads back.
std::string join_names(const std::vector<uint32_t>& codes) {
    std::string text;
    for (const std::string& name : key_names(codes)) {
        if (!text.empty()) text += '+';
        text += name;
    }
    return text;
}

void capture_step(HookState& state, const platform::KeyEvent& event, HookDecision& decision) {
    std::vector<uint32_t>& captured = *state.capture;
    decision.capture_step = true;
    if (event.down) {
        state.pressed.insert(event.vk);
        // Each code enters captured once, in order of first key-down; auto-repeats are only
        // swallowed again.
        if (std::find(captured.begin(), captured.end(), event.vk) == captured.end()) captured.push_back(event.vk);
        decision.swallow = true;
        return;
    }
    state.pressed.erase(event.vk);
    // A key already held when the capture began passes its key-up on, or the
    // system would take it as held for ever.
    decision.swallow = std::find(captured.begin(), captured.end(), event.vk) != captured.end();
    // The capture ends only once every key pressed during it is up; until then, new keys extend
    // it.
    if (!state.pressed.empty()) return;
    std::vector<uint32_t> codes = std::move(captured);
    state.capture.reset();
    // Example: pressing A, then Ctrl, then releasing both gives {0x41, 0xA2}, reordered to
    // "ctrl_left+a".
    std::string text = join_names(modifiers_first(std::move(codes)));
    // When only keys held before the capture are released, captured is empty, and the capture ends
    // without an event.
    if (!text.empty()) decision.events.push_back(HookEvent::captured(std::move(text)));
}

void activate_hotkey(HookState& state, HookDecision& decision) {
    state.held = true;
    decision.events.push_back(HookEvent::key_down());
    // The dummy tap is only requested here; it is sent later, outside the lock.
    if (combo_has_win_key(state.hotkey)) decision.inject_dummy = true;
}

void key_down_step(HookState& state, uint32_t vk, bool debug, HookDecision& decision) {
    // A code already in pressed is an auto-repeat; it neither prunes nor runs the matching again.
    const bool repeat = state.pressed.contains(vk);
    if (!repeat) {
        // Pruning first drops keys whose key-up the hook missed, so a stale key cannot make
        // combo_exactly_held fail.
        hold_still_down(state.pressed);
        state.pressed.insert(vk);
    }
    // Repeats of a suppressed key are swallowed too.
    if (state.suppressed.contains(vk)) {
        decision.swallow = true;
        return;
    }
    if (repeat || state.held) return;
    // Cancel counts only while recording, and only when this key completes it, other keys allowed;
    // the key is suppressed so its key-up is swallowed as well.
    if (state.recording && combo_satisfied(state.cancel, state.pressed) && combo_contains_key(state.cancel, vk)) {
        decision.events.push_back(HookEvent::cancel());
        state.suppressed.insert(vk);
        decision.swallow = true;
        return;
    }
    if (combo_exactly_held(state.hotkey, state.pressed)) {
        activate_hotkey(state, decision);
        // The hotkey's modifiers pass on to the system; only its other key is swallowed and
        // suppressed.
        if (!is_modifier_key(vk)) {
            state.suppressed.insert(vk);
            decision.swallow = true;
        }
        return;
    }
    // Debug only: e.g. Ctrl+A held together with Shift logs a count of 1.
    if (debug && combo_satisfied(state.hotkey, state.pressed)) {
        decision.log_lines.push_back("Kürzel gedrückt, aber " +
                                     std::to_string(count_extra_held_keys(state.pressed, state.hotkey)) +
                                     " weitere Taste(n) gehalten");
    }
}

void key_up_step(HookState& state, uint32_t vk, HookDecision& decision) {
    const bool was_pressed = state.pressed.erase(vk) > 0;
    if (state.held) {
        // The active hotkey ends once any slot has lost its last pressed code; a foreign key-up
        // alone does not end it.
        if (!combo_satisfied(state.hotkey, state.pressed)) {
            state.held = false;
            decision.events.push_back(HookEvent::key_up());
            const std::string name = combo_contains_key(state.hotkey, vk) ? key_name(vk) : "fremde Taste";
            decision.log_lines.push_back("Kürzel losgelassen (" + name +
                                         (was_pressed ? "" : ", war nicht als gedrückt vermerkt") + ")");
        }
    } else if (combo_exactly_held(state.hotkey, state.pressed)) {
        activate_hotkey(state, decision);
    }
    // A suppressed key's key-up is swallowed, and the key leaves suppressed, whatever the hotkey
    // state.
    if (state.suppressed.erase(vk) > 0) decision.swallow = true;
}

// A tap that does not go out only lets the desktop see a lone Win key.
void inject_dummy_key() {
    // Both halves carry kInjectedMarker, so this hook passes them on; send results are ignored.
    auto& injector = platform::service<platform::InputInjector>();
    (void)injector.send({{kDummyKey, 0, 0, kInjectedMarker}});
    (void)injector.send({{kDummyKey, 0, platform::kInputKeyUp, kInjectedMarker}});
}

}  // namespace

std::optional<std::string> key_debug_line(const platform::KeyEvent& event) {
    const uint32_t vk = event.vk;
    const bool watched = vk == 0x10 || vk == 0x11 || vk == 0x12 || vk == 0x5B || vk == 0x5C ||
                         (vk >= 0xA0 && vk <= 0xA5) || vk == kDummyKey;
    if (!watched) return std::nullopt;
    char line[40];
    std::snprintf(line, sizeof line, "Taste 0x%02x %s", vk, event.down ? "runter" : "hoch");
    return std::string(line);
}

HookDecision decide_key_event(HookState& state, const platform::KeyEvent& event, bool debug) {
    HookDecision decision;
    // Checked first, so neither capture nor the hotkey ever sees the program's own input.
    if (event.extra_info == kInjectedMarker) {
        decision.untouched = true;
    } else if (state.capture) {
        capture_step(state, event, decision);
    } else if (event.down) {
        key_down_step(state, event.vk, debug, decision);
    } else {
        key_up_step(state, event.vk, decision);
    }
    return decision;
}

HookDecision decide_timer_tick(HookState& state) {
    HookDecision decision;
    hold_still_down(state.pressed);
    // Acts only on an active hotkey outside capture whose every slot the system reports up.
    if (!state.held || state.capture || combo_reported(state.hotkey, state.suppressed) != KeysReported::up) {
        return decision;
    }
    state.held = false;
    // Their key-ups went with the hook; one that still comes passes on.
    for (const KeySlot& slot : state.hotkey) {
        for (uint32_t vk : slot) state.suppressed.erase(vk);
    }
    decision.events.push_back(HookEvent::key_up());
    // The log line and KeyUp are left to the caller to write and send.
    decision.log_lines.push_back("Kürzel losgelassen (vom Takt bemerkt, der Hook hat es nicht gesehen)");
    return decision;
}

void send_hook_events(const HookState& state, const std::vector<HookEvent>& events) {
    if (!state.sender) return;
    for (const HookEvent& event : events) state.sender->send(event);
}

bool keyboard_hook_proc(const platform::KeyEvent& event) {
    // Injected events return before the marker or the lock is touched.
    if (event.extra_info == kInjectedMarker) return false;
    phase_markers().set(PhaseMarker::hook, 1);
    const bool debug = debug_enabled();
    if (debug) {
        if (auto line = key_debug_line(event)) append_log(*line);
    }
    HookDecision decision;
    {
        HookStateGuard state;
        // A poisoned state passes every event on and leaves the marker at 1.
        if (state.poisoned()) return false;
        decision = decide_key_event(*state, event, debug);
        send_hook_events(*state, decision.events);
        publish_swallow_keys(*state);
    }
    for (const std::string& line : decision.log_lines) append_log(line);
    if (decision.capture_step) return decision.swallow;
    // Injected outside the lock; the tap's own events come back here and return at the marker
    // check without locking.
    if (decision.inject_dummy) inject_dummy_key();
    phase_markers().set(PhaseMarker::hook, 0);
    return decision.swallow;
}

platform::SwallowKeys swallow_keys_for(const HookState& state) {
    std::vector<platform::SwallowKey> keys;
    // The hotkey's keys are swallowed only when exactly the hotkey is held,
    // the cancel keys whatever else is held.
    const auto add_combo = [&](const KeyCombo& combo, bool with_others, bool modifiers_too) {
        // Each key is listed with the other slots that must be held with it, e.g. hotkey Ctrl+A
        // lists 0x41 with the Ctrl slot.
        for (std::size_t i = 0; i < combo.size(); ++i) {
            KeyCombo rest = combo;
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
            for (uint32_t vk : combo[i]) {
                if (modifiers_too || !is_modifier_key(vk)) keys.push_back({vk, rest, with_others});
            }
        }
    };
    add_combo(state.hotkey, false, false);
    // Cancel keys, modifiers included, are listed only while recording, and may be swallowed with
    // other keys held.
    if (state.recording) add_combo(state.cancel, true, true);
    // Suppressed keys not yet listed get no companions, so their key-up is swallowed whatever else
    // is held.
    for (uint32_t vk : state.suppressed) {
        const bool listed = std::any_of(keys.begin(), keys.end(), [&](const auto& key) { return key.vk == vk; });
        if (!listed) keys.push_back({vk, {}, true});
    }
    return {std::move(keys), state.capture.has_value()};
}

}  // namespace vox
