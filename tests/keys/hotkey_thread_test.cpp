#include "core/keys/hotkey_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <thread>

#include "core/app/phase_markers.h"
#include "tests/keys/keys_fixture.h"

namespace vox {
namespace {

using namespace std::chrono_literals;

bool wait_for_log(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto lines = test::logged_lines();
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The hook outlives the detached thread that runs its loop, up to the very
// end of the process.
platform::FakeKeyHook& lasting_hook() {
    static auto* hooks = new std::list<platform::FakeKeyHook>;
    return hooks->emplace_back();
}

// Taken in every lock state.
platform::TakenCombination taken(uint32_t vk, std::vector<std::vector<uint32_t>> modifiers) {
    return {vk, std::move(modifiers), true, false, std::nullopt};
}

class HotkeyThread : public test::KeysFixture {
protected:
    void SetUp() override {
        KeysFixture::SetUp();
        platform::install_service<platform::KeyHook>(&hook);
    }
    void TearDown() override {
        hook.quit();
        {
            HookStateGuard state;
            state->sender.reset();
        }
        KeysFixture::TearDown();
    }
    void start(Sender<HookEvent> sender) {
        set_hotkeys("ctrl_left+super_left", "escape");
        start_hotkey(std::move(sender));
        ASSERT_TRUE(hook.wait_running(10s));
    }
    void press(uint32_t vk, bool down) {
        key_state.set_down(vk, down);
        hook.feed({vk, down, 0});
    }

    platform::FakeKeyHook& hook = lasting_hook();
};

TEST_F(HotkeyThread, ReportsTheHotkeyAndIgnoresItsOwnDummyKey) {
    auto [tx, rx] = make_channel<HookEvent>();
    injector.loop_back_to(&hook);
    start(tx);
    EXPECT_TRUE(wait_for_log("Tastatur-Hook aktiv"));
    EXPECT_EQ(hook.period(), 5000ms);
    press(0xA2, true);
    press(0x5B, true);
    EXPECT_EQ(rx.recv_for(10s), HookEvent::key_down());
    press(0x5B, false);
    EXPECT_EQ(rx.recv_for(10s), HookEvent::key_up());
    hook.tick();
    HookStateGuard state;
    EXPECT_EQ(state->pressed, (std::set<uint32_t>{0xA2}));
}

TEST_F(HotkeyThread, TimerReinstallsOnlyWhileNothingIsHeld) {
    start({});
    hook.tick();
    EXPECT_EQ(hook.installs(), 2u);
    EXPECT_EQ(hook.live_hooks(), 1u);
    EXPECT_EQ(phase_markers().get(PhaseMarker::hook), 2u);

    press(0xA2, true);
    hook.tick();
    EXPECT_EQ(hook.installs(), 2u);

    key_state.set_down(0xA2, false);  // its key-up never reached the hook
    hook.fail_removals(true);
    hook.tick();
    EXPECT_EQ(hook.installs(), 3u);
    EXPECT_TRUE(wait_for_log("Hook war von Windows entfernt worden, neu gesetzt"));
}

// Windows drops a hook that answers too slowly, and its key-ups with it:
// the timer ends the hotkey once the system reports its keys up, and the
// hook put in at once sees the cancel key again.
TEST_F(HotkeyThread, AHotkeyReleasedAfterTheHookWasDroppedEndsAtTheNextTick) {
    auto [tx, rx] = make_channel<HookEvent>();
    start(tx);
    press(0xA2, true);
    press(0x5B, true);
    EXPECT_EQ(rx.recv_for(10s), HookEvent::key_down());
    set_recording_flag(true);
    hook.drop_hooks();
    press(0x5B, false);
    press(0xA2, false);
    hook.tick();
    EXPECT_EQ(rx.recv_for(10s), HookEvent::key_up());
    EXPECT_EQ(hook.live_hooks(), 1u);
    EXPECT_TRUE(wait_for_log("Kürzel losgelassen (vom Takt bemerkt, der Hook hat es nicht gesehen)"));
    EXPECT_TRUE(wait_for_log("Hook war von Windows entfernt worden, neu gesetzt"));
    key_state.set_down(0x1B, true);
    EXPECT_TRUE(hook.feed({0x1B, true, 0}));
    EXPECT_EQ(rx.recv_for(10s), HookEvent::cancel());
    key_state.set_down(0x1B, false);
    EXPECT_TRUE(hook.feed({0x1B, false, 0}));
}

// A hotkey of one swallowed key, which Windows reports as up while it is
// held: when a dropped hook took its key-up, the timer cannot tell the
// release, but it puts a new hook in, and the key's next press and release
// end the hotkey.
TEST_F(HotkeyThread, AOneKeyHotkeyWhoseReleaseADroppedHookTookEndsAtItsNextPress) {
    auto [tx, rx] = make_channel<HookEvent>();
    start(tx);
    set_hotkeys("f9", "escape");
    EXPECT_TRUE(hook.feed({0x78, true, 0}));
    EXPECT_EQ(rx.recv_for(10s), HookEvent::key_down());
    hook.drop_hooks();
    hook.tick();
    EXPECT_EQ(hook.live_hooks(), 1u);
    EXPECT_TRUE(wait_for_log("Hook war von Windows entfernt worden, neu gesetzt"));
    EXPECT_TRUE(hook.feed({0x78, true, 0}));
    EXPECT_TRUE(hook.feed({0x78, false, 0}));
    EXPECT_EQ(rx.recv_for(10s), HookEvent::key_up());
}

// Another program's grab takes a combination of a key the hook may
// swallow (a window manager's Alt+Esc): the log names it, once per report.
TEST_F(HotkeyThread, CombinationsTakenByAnotherProgramAreLogged) {
    start({});
    hook.report_taken({taken(0x1B, {{0xA4, 0xA5}}), taken(0x78, {{0x5B, 0x5C, 0x1CE}, {0xA0, 0xA1}})});
    EXPECT_TRUE(wait_for_log("Tastenkombination Alt+Esc ist von einem anderen Programm belegt"));
    EXPECT_TRUE(wait_for_log("Tastenkombination Win+Umschalt+F9 ist von einem anderen Programm belegt"));
}

TEST(TakenCombinationLine, NamesTheKeysAsTheUserKnowsThem) {
    struct Case {
        platform::TakenCombination taken;
        const char* line;
    };
    const Case cases[] = {
        {taken(0x1B, {}), "Tastenkombination Esc ist von einem anderen Programm belegt"},
        {taken(0x20, {{0xA2, 0xA3}}), "Tastenkombination Strg+Leertaste ist von einem anderen Programm belegt"},
        // AltGr alone sets its own modifier on a German layout.
        {taken(0x51, {{0xA5, 0x1CB}}), "Tastenkombination Alt rechts+Q ist von einem anderen Programm belegt"},
        {{0x1B, {}, false, false, true},
         "Tastenkombination Esc (Feststelltaste aus, Num-Lock an) ist von einem anderen Programm belegt"},
        {{0x1B, {{0xA4, 0xA5}}, false, true, std::nullopt},
         "Tastenkombination Alt+Esc (Feststelltaste an) ist von einem anderen Programm belegt"},
    };
    for (const Case& c : cases) EXPECT_EQ(taken_combination_line(c.taken), c.line);
}

TEST_F(HotkeyThread, FailedInstallationEndsTheThread) {
    hook.fail_installs(true);
    set_hotkeys("ctrl_left+super_left", "escape");
    start_hotkey({});
    EXPECT_TRUE(wait_for_log("Tastatur-Hook konnte nicht installiert werden"));
    EXPECT_FALSE(hook.wait_running(50ms));
}

}  // namespace
}  // namespace vox
