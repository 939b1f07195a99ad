/*
 * Keeps the single HookState record behind a function-local static mutex and hands it out through
 * HookStateGuard. The guard poisons the record when an exception leaves while a guard is alive.
 * Every setter goes through change_state, which locks, panics on a poisoned record, applies the
 * change and republishes the swallow keys, so the backend follows each change. The queries copy
 * what they need under the lock and ask the system only after releasing it.
 */
#include "core/keys/hook_state.h"

#include <algorithm>
#include <exception>

#include "core/keys/combo_matching.h"
#include "core/keys/hook_procedure.h"
#include "core/util/panic.h"
#include "platform/key_hook.h"
#include "platform/key_state.h"
#include "platform/service.h"

namespace vox {

namespace {

struct GuardedState {
    std::mutex mutex;
    HookState state;
    bool poisoned = false;
};

GuardedState& guarded_state() {
    static GuardedState guarded;
    return guarded;
}

}  // namespace

// The count taken here means an exception already in flight when the guard was made does not
// poison the state.
HookStateGuard::HookStateGuard()
    : lock_(guarded_state().mutex), state_(guarded_state().state), exceptions_at_entry_(std::uncaught_exceptions()) {}

HookStateGuard::~HookStateGuard() {
    if (std::uncaught_exceptions() > exceptions_at_entry_) guarded_state().poisoned = true;
}

bool HookStateGuard::poisoned() const { return guarded_state().poisoned; }

namespace {

// A setter's access to the state; a poisoned state is a broken invariant.
template <class Change>
void change_state(Change change) {
    HookStateGuard state;
    if (state.poisoned()) panic("hook state lock poisoned");
    change(*state);
    // Published while still locked, so the backend sees each change in the order the changes were
    // made.
    publish_swallow_keys(*state);
}

}  // namespace

void set_hotkeys(std::string_view hotkey, std::string_view cancel_key) {
    change_state([&](HookState& state) {
        // Text that fails to parse leaves an empty combo, which never matches, so that combination
        // stays off.
        state.hotkey = parse_combo(hotkey).value_or(KeyCombo{});
        state.cancel = parse_combo(cancel_key).value_or(KeyCombo{});
        // held is cleared without a KeyUp being sent.
        state.held = false;
    });
}

void begin_capture() {
    change_state([](HookState& state) {
        state.capture.emplace();
        // Keys held before the capture neither join nor end it; their key-ups pass on.
        state.pressed.clear();
    });
}

void cancel_capture() {
    change_state([](HookState& state) { state.capture.reset(); });
}

void set_recording_flag(bool on) {
    change_state([on](HookState& state) { state.recording = on; });
}

void publish_swallow_keys(const HookState& state) {
    if (platform::has_service<platform::KeyHook>()) {
        platform::service<platform::KeyHook>().set_swallow_keys(swallow_keys_for(state));
    }
}

bool hotkey_held() {
    KeyCombo hotkey;
    std::set<uint32_t> swallowed;
    {
        HookStateGuard state;
        if (state.poisoned() || !state->held) return false;
        hotkey = state->hotkey;
        swallowed = state->suppressed;
    }
    // Asking the system takes a round trip; the hook must not wait for it.
    return combo_reported(hotkey, swallowed) == KeysReported::down;
}

bool swallowed_key_held() {
    auto& keys = platform::service<platform::KeyState>();
    // Where swallowed keys are invisible to the system, none can be reported down, so this returns
    // false without locking.
    if (!keys.sees_swallowed_keys()) return false;
    std::set<uint32_t> swallowed;
    {
        HookStateGuard state;
        if (state.poisoned()) return false;
        swallowed = state->suppressed;
    }
    return std::any_of(swallowed.begin(), swallowed.end(), [&](uint32_t vk) { return keys.is_down(vk); });
}

}  // namespace vox
