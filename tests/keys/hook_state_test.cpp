#include "core/keys/hook_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/keys/combo_matching.h"
#include "core/keys/hook_procedure.h"
#include "core/util/panic.h"
#include "tests/keys/keys_fixture.h"

namespace vox {
namespace {

using HookStateSetters = test::KeysFixture;

TEST_F(HookStateSetters, SetHotkeysParsesAndClearsHeld) {
    {
        HookStateGuard state;
        state->held = true;
        state->pressed = {0xA2};
        state->recording = true;
    }
    set_hotkeys("ctrl+a", "escape");
    HookStateGuard state;
    EXPECT_EQ(state->hotkey, (KeyCombo{{0xA2, 0xA3}, {0x41}}));
    EXPECT_EQ(state->cancel, (KeyCombo{{0x1B}}));
    EXPECT_FALSE(state->held);
    EXPECT_EQ(state->pressed, (std::set<uint32_t>{0xA2}));
    EXPECT_TRUE(state->recording);
}

TEST_F(HookStateSetters, UnparsableTextsGiveEmptyCombinations) {
    set_hotkeys("ctrl+", "nonsense");
    HookStateGuard state;
    EXPECT_TRUE(state->hotkey.empty());
    EXPECT_TRUE(state->cancel.empty());
    EXPECT_FALSE(combo_satisfied(state->hotkey, {0xA2}));
}

TEST_F(HookStateSetters, CaptureStartsOverAndCancels) {
    {
        HookStateGuard state;
        state->capture = std::vector<uint32_t>{0x41};
        state->pressed = {0x41};
        state->suppressed = {0x20};
        state->held = true;
    }
    begin_capture();
    {
        HookStateGuard state;
        EXPECT_EQ(state->capture, std::vector<uint32_t>{});
        EXPECT_TRUE(state->pressed.empty());
        EXPECT_EQ(state->suppressed, (std::set<uint32_t>{0x20}));
        EXPECT_TRUE(state->held);
    }
    cancel_capture();
    set_recording_flag(true);
    HookStateGuard state;
    EXPECT_FALSE(state->capture.has_value());
    EXPECT_TRUE(state->recording);
}

TEST_F(HookStateSetters, SettersPublishTheKeysToSwallow) {
    platform::FakeKeyHook hook;
    platform::install_service<platform::KeyHook>(&hook);
    set_hotkeys("ctrl+space", "escape");
    const platform::SwallowKey space{0x20, {{0xA2, 0xA3}}, false};
    EXPECT_EQ(hook.swallow_keys(), (platform::SwallowKeys{{space}, false}));
    set_recording_flag(true);
    EXPECT_EQ(hook.swallow_keys(), (platform::SwallowKeys{{space, {0x1B, {}, true}}, false}));
    begin_capture();
    EXPECT_TRUE(hook.swallow_keys().whole_keyboard);
    cancel_capture();
    EXPECT_FALSE(hook.swallow_keys().whole_keyboard);
}

// Each key goes with the other keys of its combination: the hotkey's keys
// only with exactly those held, the cancel keys whatever else is held too.
TEST_F(HookStateSetters, EachKeyToSwallowComesWithTheKeysHeldWithIt) {
    using platform::SwallowKey;
    struct Case {
        const char* hotkey;
        const char* cancel;
        bool recording;
        std::set<uint32_t> swallowed;
        std::vector<SwallowKey> keys;
    };
    const Case cases[] = {
        {"f9", "escape", false, {}, {{0x78, {}, false}}},
        {"ctrl_left+super_left", "escape", false, {}, {}},
        {"ctrl+a+b",
         "escape",
         false,
         {},
         {{0x41, {{0xA2, 0xA3}, {0x42}}, false}, {0x42, {{0xA2, 0xA3}, {0x41}}, false}}},
        {"f9", "ctrl_left+q", true, {}, {{0x78, {}, false}, {0xA2, {{0x51}}, true}, {0x51, {{0xA2}}, true}}},
        // A swallowed press keeps its key until its release.
        {"f9", "escape", false, {0x1B, 0x78}, {{0x78, {}, false}, {0x1B, {}, true}}},
    };
    platform::FakeKeyHook hook;
    platform::install_service<platform::KeyHook>(&hook);
    for (const Case& c : cases) {
        set_hotkeys(c.hotkey, c.cancel);
        {
            HookStateGuard state;
            state->recording = c.recording;
            state->suppressed = c.swallowed;
            publish_swallow_keys(*state);
        }
        EXPECT_EQ(hook.swallow_keys(), (platform::SwallowKeys{c.keys, false})) << c.hotkey << " " << c.cancel;
    }
}

TEST_F(HookStateSetters, TheHotkeyCountsAsHeldWhileTheHookAndTheSystemAgree) {
    struct Case {
        const char* hotkey;
        bool active;  // the hook took the hotkey as pressed
        std::set<uint32_t> down;
        std::set<uint32_t> swallowed;
        bool sees_swallowed;  // the system's key state has swallowed keys (X11)
        bool held;
    };
    const Case cases[] = {
        {"ctrl_left+super_left", true, {0xA2, 0x5B}, {}, false, true},
        {"ctrl_left+super_left", true, {0xA2, 0x5B, 0xA0}, {}, false, true},  // with another key as well
        {"ctrl_left+super_left", false, {0xA2, 0x5B}, {}, false, false},
        // Key-ups that the hook missed: the system has the keys up.
        {"ctrl_left+super_left", true, {}, {}, false, false},
        {"ctrl_left+super_left", true, {}, {}, true, false},
        // The system never saw the swallowed space; Ctrl tells.
        {"ctrl+space", true, {0xA3}, {0x20}, false, true},
        {"ctrl+space", true, {}, {0x20}, false, false},
        // The X server does see it.
        {"ctrl+space", true, {0x20}, {0x20}, true, true},
        // A hotkey of one swallowed key: where the system cannot tell, the
        // focused application never saw the key either.
        {"f9", true, {}, {0x78}, false, false},
        {"f9", true, {0x78}, {0x78}, true, true},
        {"f9", true, {}, {0x78}, true, false},
    };
    for (const Case& c : cases) {
        set_hotkeys(c.hotkey, "escape");
        {
            HookStateGuard state;
            state->held = c.active;
            state->suppressed = c.swallowed;
        }
        key_state.set_sees_swallowed_keys(c.sees_swallowed);
        for (uint32_t vk : {0xA0u, 0xA2u, 0xA3u, 0x5Bu, 0x20u, 0x78u}) key_state.set_down(vk, c.down.contains(vk));
        EXPECT_EQ(hotkey_held(), c.held) << c.hotkey << " active " << c.active << " down " << c.down.size()
                                         << " sees swallowed " << c.sees_swallowed;
    }
}

TEST_F(HookStateSetters, PoisonedStatePanicsSettersAndPassesKeys) {
    // Poison lasts for the process; a fresh one keeps it from the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                HookStateGuard state;
                throw std::runtime_error("broken while locked");
            } catch (const std::runtime_error&) {
            }
            bool setter_panicked = false;
            try {
                set_recording_flag(true);
            } catch (const Panic&) {
                setter_panicked = true;
            }
            const bool swallowed = keyboard_hook_proc({0x41, true, 0});
            std::exit(setter_panicked && !swallowed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vox
