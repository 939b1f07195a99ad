/*
 * Runs the hook's decision functions through scripted key scenarios and then checks the full hook
 * procedure against a channel, the injector and the phase marker. For each step, `Scenarios` first
 * updates the fixture's fake system key state and then calls `decide_key_event` or
 * `decide_timer_tick` on a fresh `HookState`. It compares four things: the swallow flag, the
 * events, the dummy injection and the log lines. The later tests call `keyboard_hook_proc`, which
 * works on the shared state reached through `HookStateGuard`, so each test installs its sender
 * first and clears it at the end.
 */
#include "core/keys/hook_procedure.h"

#include <gtest/gtest.h>

#include "core/app/phase_markers.h"
#include "core/keys/injected_marker.h"
#include "tests/keys/keys_fixture.h"

namespace vox {
namespace {

// unseen_up: the system reports the key as up, the hook never saw it go;
// tick: the hook timer looks at the state.
enum class Act { down, up, unseen_up, tick };

// One simulated action and the decision expected from it; the defaults expect the key to pass with
// no event, no dummy key and no log line.
struct Step {
    Act act;
    uint32_t vk;
    bool swallow = false;
    std::vector<HookEvent> events = {};
    // Expected value of `inject_dummy` for this step.
    bool dummy = false;
    std::vector<std::string> logs = {};
    // Extra word passed with the key event; `kInjectedMarker` marks the event as injected, and
    // neither the hook nor the fake key state looks at it.
    uint64_t extra = 0;
};

// Fields are filled positionally in `scenarios()`, so their order matters; `sees_swallowed` comes
// last and is given only where it differs from false.
struct Scenario {
    std::string name;
    std::string hotkey = "ctrl_left+super_left";
    bool recording = false;
    // When true, the scenario starts with an empty capture in progress.
    bool capture = false;
    std::vector<uint32_t> held_before = {};  // physically down before the scenario starts
    std::vector<Step> steps;
    bool sees_swallowed = false;  // the system's key state has swallowed keys (X11)
};

const HookEvent kDown = HookEvent::key_down();
const HookEvent kUp = HookEvent::key_up();
const HookEvent kCancel = HookEvent::cancel();
// Log line expected when a tick, not a key event, ends the hotkey.
const char* const kTickRelease = "Kürzel losgelassen (vom Takt bemerkt, der Hook hat es nicht gesehen)";

// Example trace of the first scenario: ctrl_left down passes silently, then super_left down
// satisfies the hotkey and yields `kDown` plus a dummy key without swallowing. Its release then
// yields `kUp` and a log naming super_left, and the last ctrl_left up changes nothing. In "extra
// key held blocks the hotkey", completing the combination with another key held only logs a count
// of 1. Releasing that extra key leaves exactly the hotkey down, and the hotkey fires then.
std::vector<Scenario> scenarios() {
    return {
        {"win hotkey with dummy key",
         "ctrl_left+super_left",
         false,
         false,
         {},
         {{Act::down, 0xA2},
          {Act::down, 0x5B, false, {kDown}, true},
          {Act::up, 0x5B, false, {kUp}, false, {"Kürzel losgelassen (super_left)"}},
          {Act::up, 0xA2}}},
        {"non-modifier key swallowed with repeats and key-up",
         "ctrl+space",
         false,
         false,
         {},
         {{Act::down, 0xA2},
          {Act::down, 0x20, true, {kDown}},
          {Act::down, 0x20, true},
          {Act::up, 0x20, true, {kUp}, false, {"Kürzel losgelassen (space)"}},
          {Act::up, 0xA2},
          {Act::down, 0x20},
          {Act::up, 0x20}}},
        {"extra key held blocks the hotkey",
         "ctrl_left+super_left",
         false,
         false,
         {},
         {{Act::down, 0xA0},
          {Act::down, 0xA2},
          {Act::down, 0x5B, false, {}, false, {"Kürzel gedrückt, aber 1 weitere Taste(n) gehalten"}},
          {Act::up, 0xA0, false, {kDown}, true},
          {Act::up, 0xA2, false, {kUp}, false, {"Kürzel losgelassen (ctrl_left)"}}}},
        {"key-up leaves exactly the hotkey held",
         "ctrl_left+super_left",
         false,
         false,
         {},
         {{Act::down, 0x58},
          {Act::down, 0xA2},
          {Act::down, 0x5B, false, {}, false, {"Kürzel gedrückt, aber 1 weitere Taste(n) gehalten"}},
          {Act::up, 0x58, false, {kDown}, true}}},
        {"keys pressed while the hotkey is active pass",
         "ctrl_left+super_left",
         false,
         false,
         {},
         {{Act::down, 0xA2}, {Act::down, 0x5B, false, {kDown}, true}, {Act::down, 0x41}, {Act::up, 0x41}}},
        {"cancel key during a recording",
         "ctrl_left+super_left",
         true,
         false,
         {},
         {{Act::down, 0x1B, true, {kCancel}},
          {Act::down, 0x1B, true},
          {Act::up, 0x1B, true},
          {Act::down, 0x1B, true, {kCancel}}}},
        {"cancel key passes while the hotkey is active",
         "ctrl_left+super_left",
         true,
         false,
         {},
         {{Act::down, 0xA2}, {Act::down, 0x5B, false, {kDown}, true}, {Act::down, 0x1B}, {Act::up, 0x1B}}},
        {"cancel key passes without a recording",
         "ctrl_left+super_left",
         false,
         false,
         {},
         {{Act::down, 0x1B}, {Act::up, 0x1B}}},
        {"unseen key-up ends the hotkey only once it is unsatisfied",
         "ctrl_left+super_left",
         false,
         false,
         {},
         {{Act::down, 0xA2},
          {Act::down, 0x5B, false, {kDown}, true},
          {Act::up, 0x41},
          {Act::unseen_up, 0x5B},
          {Act::down, 0x42},
          {Act::up, 0x5B, false, {kUp}, false, {"Kürzel losgelassen (super_left, war nicht als gedrückt vermerkt)"}}}},
        {"a foreign key-up ends the hotkey",
         "ctrl_left+super_left",
         false,
         false,
         {},
         {{Act::down, 0xA2},
          {Act::down, 0x5B, false, {kDown}, true},
          {Act::unseen_up, 0x5B},
          {Act::down, 0x42},
          {Act::up, 0x42, false, {kUp}, false, {"Kürzel losgelassen (fremde Taste)"}}}},
        {"a tick releases a hotkey whose keys all went up unseen",
         "ctrl_left+super_left",
         true,
         false,
         {},
         {{Act::down, 0xA2},
          {Act::down, 0x5B, false, {kDown}, true},
          {Act::tick, 0},
          {Act::unseen_up, 0x5B},
          {Act::tick, 0},
          {Act::unseen_up, 0xA2},
          {Act::tick, 0, false, {kUp}, false, {kTickRelease}},
          {Act::tick, 0},
          {Act::down, 0x1B, true, {kCancel}},
          {Act::up, 0x1B, true},
          {Act::down, 0xA2},
          {Act::down, 0x5B, false, {kDown}, true}}},
        // The system never saw the swallowed Space go down and reports it up.
        {"a tick judges a hotkey by the keys the system saw",
         "ctrl_left+space",
         false,
         false,
         {},
         {{Act::down, 0xA2},
          {Act::down, 0x20, true, {kDown}},
          {Act::unseen_up, 0x20},
          {Act::tick, 0},
          {Act::down, 0x20, true},
          {Act::unseen_up, 0x20},
          {Act::unseen_up, 0xA2},
          {Act::tick, 0, false, {kUp}, false, {kTickRelease}},
          {Act::up, 0x20},
          {Act::down, 0x20},
          {Act::up, 0x20}}},
        {"a tick cannot judge a hotkey of swallowed keys only",
         "f9",
         false,
         false,
         {},
         {{Act::down, 0x78, true, {kDown}},
          {Act::unseen_up, 0x78},
          {Act::tick, 0},
          {Act::up, 0x78, true, {kUp}, false, {"Kürzel losgelassen (f9, war nicht als gedrückt vermerkt)"}}}},
        // The X server's keymap has the grabbed key down while it is held.
        {"a tick judges a swallowed key where the system sees it",
         "f9",
         false,
         false,
         {},
         {{Act::down, 0x78, true, {kDown}},
          {Act::tick, 0},
          {Act::down, 0x78, true},
          {Act::unseen_up, 0x78},
          {Act::tick, 0, false, {kUp}, false, {kTickRelease}},
          {Act::down, 0x78, true, {kDown}},
          {Act::up, 0x78, true, {kUp}, false, {"Kürzel losgelassen (f9)"}}},
         true},
        {"capture orders modifiers first",
         "ctrl_left+super_left",
         false,
         true,
         {},
         {{Act::down, 0x41, true},
          {Act::down, 0xA2, true},
          {Act::down, 0x41, true},
          {Act::up, 0x41, true},
          {Act::up, 0xA2, true, {HookEvent::captured("ctrl_left+a")}},
          {Act::down, 0x41}}},
        {"capture passes the key-up of a key held before it began",
         "ctrl_left+super_left",
         false,
         true,
         {0xA0},
         {{Act::down, 0x41, true}, {Act::up, 0xA0, false}, {Act::up, 0x41, true, {HookEvent::captured("a")}}}},
        {"capture ended by a key held before it began sends nothing",
         "ctrl_left+super_left",
         false,
         true,
         {0x41},
         {{Act::up, 0x41, false}, {Act::down, 0x41}}},
        {"injected input is never looked at",
         "ctrl_left+super_left",
         false,
         false,
         {},
         {{Act::down, 0xA2, false, {}, false, {}, kInjectedMarker},
          {Act::down, 0x5B},
          {Act::up, 0x5B},
          {Act::down, 0x1B, false, {}, false, {}, kInjectedMarker}}},
    };
}

class HookProcedure : public test::KeysFixture {};

TEST_F(HookProcedure, Scenarios) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        HookState state;
        // `parse_combo` returns an optional, and this dereference requires every scenario's hotkey
        // text to parse.
        state.hotkey = *parse_combo(scenario.hotkey);
        state.cancel = *parse_combo("escape");
        state.recording = scenario.recording;
        // An empty capture list is what puts the state into capture mode.
        if (scenario.capture) state.capture.emplace();
        key_state.set_sees_swallowed_keys(scenario.sees_swallowed);
        // Only the system state learns of these keys; `HookState` never saw them go down, so their
        // key-ups reach the hook unannounced.
        for (uint32_t vk : scenario.held_before) key_state.set_down(vk, true);
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const bool down = step.act == Act::down;
            // The fake state is updated before the decision so that anything consulting the system
            // sees the key's new position. Injected events skip the update, and ticks skip it
            // because they name no key.
            if (step.extra != kInjectedMarker && step.act != Act::tick) key_state.set_down(step.vk, down);
            // The hook gets no call, which is how a missed key-up is simulated.
            if (step.act == Act::unseen_up) continue;
            // The final `true` is the flag that `DebugFlagOffKeepsTheExtraKeysLineOut` turns off.
            const HookDecision decision = step.act == Act::tick
                                              ? decide_timer_tick(state)
                                              : decide_key_event(state, {step.vk, down, step.extra}, true);
            // All four fields are compared every time, so the defaults in `Step` assert that
            // nothing happened.
            EXPECT_EQ(decision.swallow, step.swallow);
            EXPECT_EQ(decision.events, step.events);
            EXPECT_EQ(decision.inject_dummy, step.dummy);
            EXPECT_EQ(decision.log_lines, step.logs);
        }
        // `key_state` lives across all scenarios, and a key left down would alter the next
        // scenario's extra-key counts and tick results. This list covers every code the scenarios
        // press and must grow with them.
        for (uint32_t vk : {0x1Bu, 0x20u, 0x41u, 0x42u, 0x58u, 0x5Bu, 0x78u, 0xA0u, 0xA2u}) {
            key_state.set_down(vk, false);
        }
    }
}

// With the flag off, the third press completes the hotkey while 0xA0 is also down. The same press
// with the flag on produces the "1 weitere Taste(n)" line in the scenarios, but here no step logs
// anything.
TEST_F(HookProcedure, DebugFlagOffKeepsTheExtraKeysLineOut) {
    HookState state;
    state.hotkey = *parse_combo("ctrl_left+super_left");
    for (uint32_t vk : {0xA0u, 0xA2u, 0x5Bu}) {
        key_state.set_down(vk, true);
        EXPECT_TRUE(decide_key_event(state, {vk, true, 0}, false).log_lines.empty());
    }
}

// Codes 0xA2, 0x10 and 0xE8 produce a line with two lowercase hex digits and a word for down or
// up; 0x41 and 0xA6 produce none.
TEST(KeyDebugLine, ModifiersAndTheDummyKeyOnly) {
    EXPECT_EQ(key_debug_line({0xA2, true, 0}), "Taste 0xa2 runter");
    EXPECT_EQ(key_debug_line({0x10, false, 0}), "Taste 0x10 hoch");
    EXPECT_EQ(key_debug_line({0xE8, true, 0}), "Taste 0xe8 runter");
    EXPECT_EQ(key_debug_line({0x41, true, 0}), std::nullopt);
    EXPECT_EQ(key_debug_line({0xA6, true, 0}), std::nullopt);
}

// The sender is set inside its own block, so the guard ends before `keyboard_hook_proc` touches
// the state.
TEST_F(HookProcedure, SendsEventsLogsAndInjectsTheMarkedDummyKey) {
    auto [tx, rx] = make_channel<HookEvent>();
    set_hotkeys("ctrl_left+super_left", "escape");
    {
        HookStateGuard state;
        state->sender = tx;
    }
    key_state.set_down(0xA2, true);
    // `false` means the key is passed on, not swallowed.
    EXPECT_FALSE(keyboard_hook_proc({0xA2, true, 0}));
    key_state.set_down(0x5B, true);
    EXPECT_FALSE(keyboard_hook_proc({0x5B, true, 0}));
    // A plain key step leaves the hook phase marker at 0, unlike the capture step below.
    EXPECT_EQ(phase_markers().get(PhaseMarker::hook), 0u);
    EXPECT_EQ(rx.try_recv(), kDown);
    // The dummy key is sent as two single-input batches, down then up. Both carry
    // `kInjectedMarker`, so the hook ignores them when they come back.
    const std::vector<std::vector<platform::KeyInput>> dummy{{{kDummyKey, 0, 0, kInjectedMarker}},
                                                             {{kDummyKey, 0, platform::kInputKeyUp, kInjectedMarker}}};
    EXPECT_EQ(injector.batches(), dummy);
    key_state.set_down(0x5B, false);
    EXPECT_FALSE(keyboard_hook_proc({0x5B, false, 0}));
    EXPECT_EQ(rx.try_recv(), kUp);
    EXPECT_EQ(test::logged_lines().back(), "Kürzel losgelassen (super_left)");
    {
        // Clearing the sender keeps this test's channel out of the state that later tests share.
        HookStateGuard state;
        state->sender.reset();
    }
}

// `set_hotkeys` clears the held flag, so the release that follows ends nothing, and only the
// earlier `kDown` reaches the channel.
TEST_F(HookProcedure, SetHotkeysWhileActiveSendsNoKeyUp) {
    auto [tx, rx] = make_channel<HookEvent>();
    set_hotkeys("ctrl_left+super_left", "escape");
    {
        HookStateGuard state;
        state->sender = tx;
    }
    key_state.set_down(0xA2, true);
    keyboard_hook_proc({0xA2, true, 0});
    key_state.set_down(0x5B, true);
    keyboard_hook_proc({0x5B, true, 0});
    set_hotkeys("ctrl_left+super_left", "escape");
    key_state.set_down(0x5B, false);
    keyboard_hook_proc({0x5B, false, 0});
    EXPECT_EQ(rx.try_recv(), kDown);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    // This guard stays held to the end of the test, and no hook call follows it.
    HookStateGuard state;
    state->sender.reset();
}

// A capture step swallows the key and leaves the marker at 1. After the test resets the marker to
// 0, an injected event passes without touching it.
TEST_F(HookProcedure, CaptureStepLeavesThePhaseMarkerAtOne) {
    begin_capture();
    EXPECT_TRUE(keyboard_hook_proc({0x41, true, 0}));
    EXPECT_EQ(phase_markers().get(PhaseMarker::hook), 1u);
    phase_markers().set(PhaseMarker::hook, 0);
    EXPECT_FALSE(keyboard_hook_proc({0x41, true, kInjectedMarker}));
    EXPECT_EQ(phase_markers().get(PhaseMarker::hook), 0u);
}

}  // namespace
}  // namespace vox
