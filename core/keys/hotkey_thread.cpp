#include "core/keys/hotkey_thread.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/phase_markers.h"
#include "core/keys/combo_matching.h"
#include "core/keys/hook_procedure.h"
#include "core/keys/key_names.h"
#include "core/store/log.h"
#include "core/util/named_thread.h"
#include "core/util/panic.h"
#include "core/util/utf8.h"
#include "platform/environment.h"
#include "platform/key_hook.h"
#include "platform/priority.h"
#include "platform/service.h"

namespace vox {

namespace {

// The handle of the hook this thread installed last.
thread_local platform::HookHandle installed_hook = 0;

// Lets the timer release a hotkey whose release the hook missed, then tells
// whether the hook may be replaced: when nothing is held, captured or
// swallowed, so that no key-up is lost; and while the hotkey is active with
// keys the system cannot tell of (swallowed keys only, on Windows), as a
// hook that the system dropped took their key-up with it, and only a new
// hook sees the next press and release that end the hotkey.
bool hook_idle_after_check() {
    HookDecision decision;
    bool idle = false;
    {
        HookStateGuard state;
        if (state.poisoned()) panic("hook state lock poisoned");
        decision = decide_timer_tick(*state);
        if (!decision.events.empty()) {
            send_hook_events(*state, decision.events);
            publish_swallow_keys(*state);
        }
        idle = !state->held && !state->capture && state->pressed.empty() && state->suppressed.empty();
        idle = idle || (state->held && !state->capture &&
                        combo_reported(state->hotkey, state->suppressed) == KeysReported::unknown);
    }
    for (const std::string& line : decision.log_lines) append_log(line);
    return idle;
}

// A modifier as the user knows it: "Alt" for both Alt keys, "Alt rechts"
// for AltGr alone.
std::string modifier_label(const std::vector<uint32_t>& keys) {
    const auto has = [&](uint32_t vk) { return std::find(keys.begin(), keys.end(), vk) != keys.end(); };
    static constexpr struct {
        uint32_t left, right;
        std::string_view token;
    } pairs[] = {{0xA0, 0xA1, "shift"}, {0xA2, 0xA3, "ctrl"}, {0xA4, 0xA5, "alt"}, {0x5B, 0x5C, "win"}};
    for (const auto& pair : pairs) {
        if (has(pair.left) && has(pair.right)) return key_display_name(pair.token);
    }
    for (uint32_t vk : keys) {
        if (is_modifier_key(vk)) return key_display_name(key_name(vk));
    }
    return keys.empty() ? std::string("?") : key_display_name(key_name(keys.front()));
}

void log_taken_combinations(const std::vector<platform::TakenCombination>& taken) {
    for (const platform::TakenCombination& combination : taken) append_log(taken_combination_line(combination));
}

}  // namespace

std::string taken_combination_line(const platform::TakenCombination& taken) {
    std::string keys;
    for (const std::vector<uint32_t>& modifier : taken.modifiers) keys += modifier_label(modifier) + "+";
    keys += key_display_name(key_name(taken.vk));
    if (!taken.every_lock_state) {
        keys += std::string(" (Feststelltaste ") + (taken.caps_lock ? "an" : "aus");
        if (taken.num_lock) keys += std::string(", Num-Lock ") + (*taken.num_lock ? "an" : "aus");
        keys += ")";
    }
    return "Tastenkombination " + keys + " ist von einem anderen Programm belegt";
}

bool debug_enabled() {
    static const bool enabled = [] {
        const std::optional<std::string> value = platform::environment_variable("VOXTRELLIS_DEBUG");
        return value && is_valid_utf8(*value);
    }();
    return enabled;
}

void start_hotkey(Sender<HookEvent> sender) {
    {
        HookStateGuard state;
        state->sender = std::move(sender);
    }
    try {
        spawn_detached("hotkey", hotkey_thread);
    } catch (const std::exception&) {
        panic("hotkey thread");
    }
}

void hotkey_thread() {
    if (platform::has_service<platform::Priority>()) {
        (void)platform::service<platform::Priority>().raise_thread_to_time_critical();
    }
    auto& hook = platform::service<platform::KeyHook>();
    hook.on_taken_combinations(log_taken_combinations);
    Result<platform::HookHandle> first = hook.install(keyboard_hook_proc);
    if (!first) {
        append_log("Tastatur-Hook konnte nicht installiert werden");
        return;
    }
    installed_hook = *first;
    {
        HookStateGuard state;
        if (!state.poisoned()) publish_swallow_keys(*state);
    }
    append_log("Tastatur-Hook aktiv");
    hook.run_loop(kHookTimerPeriod, hook_timer_tick);
}

void hook_timer_tick() {
    phase_markers().set(PhaseMarker::hook, 2);
    if (!hook_idle_after_check()) {
        if (debug_enabled()) append_log("Hook-Takt: Taste gehalten, nicht neu gesetzt");
        return;
    }
    auto& hook = platform::service<platform::KeyHook>();
    Result<platform::HookHandle> fresh = hook.install(keyboard_hook_proc);
    if (!fresh) return;
    const bool removed = hook.remove(installed_hook);
    installed_hook = *fresh;
    if (!removed) {
        append_log("Hook war von Windows entfernt worden, neu gesetzt");
    } else if (debug_enabled()) {
        append_log("Hook neu gesetzt");
    }
}

}  // namespace vox
