// How long a dictated text waits for the hotkey held again: as long as the
// system reports a key of it down, never on the hook's word alone.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "core/keys/injected_marker.h"
#include "core/keys/text_insertion.h"
#include "tests/keys/keys_fixture.h"

namespace vox {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A clock that moves only when the wait sleeps; keys go up at given times.
class ScriptedTime {
public:
    struct GaveUp {};

    ScriptedTime(platform::FakeKeyState& keys, std::map<milliseconds, std::set<uint32_t>> releases)
        : keys_(keys), releases_(std::move(releases)) {}

    Pacing pacing() {
        return {[this] { return std::chrono::steady_clock::time_point{} + elapsed_; },
                [this](milliseconds pause) {
                    elapsed_ += pause;
                    for (auto due = releases_.begin(); due != releases_.end() && due->first <= elapsed_;) {
                        for (uint32_t vk : due->second) keys_.set_down(vk, false);
                        due = releases_.erase(due);
                    }
                    if (elapsed_ > 1h) throw GaveUp{};
                }};
    }
    milliseconds elapsed() const { return elapsed_; }

private:
    platform::FakeKeyState& keys_;
    std::map<milliseconds, std::set<uint32_t>> releases_;
    milliseconds elapsed_{0};
};

class HeldHotkeyWait : public test::KeysFixture {
protected:
    // The hook has the hotkey active or not, with these keys' presses
    // swallowed.
    void hold(const char* hotkey, std::set<uint32_t> swallowed, bool active = true) {
        set_hotkeys(hotkey, "escape");
        HookStateGuard state;
        state->held = active;
        state->suppressed = std::move(swallowed);
    }
};

TEST_F(HeldHotkeyWait, TheTextWaitsOnlyWhileTheSystemReportsTheHotkeyDown) {
    struct Case {
        const char* name;
        const char* hotkey;
        bool active;  // the hook has the hotkey active
        std::set<uint32_t> swallowed;
        bool sees_swallowed;  // the system's key state has swallowed keys (X11)
        std::set<uint32_t> down;
        milliseconds released_at;  // the keys down go up then
        milliseconds waited;
    };
    const Case cases[] = {
        // Held again or released unseen: the application never saw it.
        {"f9 on a system that cannot tell of it", "f9", true, {0x78}, false, {}, 0ms, 0ms},
        {"f9 whose release the hook missed, the X server has it up", "f9", true, {0x78}, true, {}, 0ms, 0ms},
        {"f9 held again, the X server has it down", "f9", true, {0x78}, true, {0x78}, 7000ms, 7005ms},
        {"ctrl+space held again, Ctrl tells", "ctrl+space", true, {0x20}, false, {0xA2}, 4000ms, 4005ms},
        {"ctrl+space held again, the X server has both",
         "ctrl+space",
         true,
         {0x20},
         true,
         {0xA2, 0x20},
         4000ms,
         4005ms},
        {"ctrl+win held again for a minute", "ctrl_left+super_left", true, {}, false, {0xA2, 0x5B}, 60000ms, 60000ms},
        {"ctrl+win whose release the hook missed", "ctrl_left+super_left", true, {}, false, {}, 0ms, 0ms},
        // Ctrl went up first and ended the hotkey; the space's grab would
        // still take the text on X11.
        {"the space of ctrl+space held on alone, X server", "ctrl+space", false, {0x20}, true, {0x20}, 3000ms, 3000ms},
        {"the space of ctrl+space held on alone, unseen", "ctrl+space", false, {0x20}, false, {}, 0ms, 0ms},
        {"the cancel key held, X server", "ctrl_left+super_left", false, {0x1B}, true, {0x1B}, 2000ms, 2010ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hold(c.hotkey, c.swallowed, c.active);
        key_state.set_sees_swallowed_keys(c.sees_swallowed);
        for (uint32_t vk : c.down) key_state.set_down(vk, true);
        ScriptedTime time(key_state, {{c.released_at, c.down}});
        try {
            wait_modifiers_released(time.pacing());
        } catch (const ScriptedTime::GaveUp&) {
            ADD_FAILURE() << "still waiting after an hour";
        }
        EXPECT_EQ(time.elapsed(), c.waited);
        for (uint32_t vk : c.down) key_state.set_down(vk, false);
    }
}

TEST_F(HeldHotkeyWait, AStuckModifierWithoutTheHotkeyCountsAsStuck) {
    key_state.set_down(0xA0, true);
    ScriptedTime time(key_state, {});
    wait_modifiers_released(time.pacing());
    EXPECT_GE(time.elapsed(), modifier_stuck_limit);
    EXPECT_LT(time.elapsed(), modifier_stuck_limit + 15ms);
}

// The hotkey "f9" whose release the hook missed, with every key reported
// up: the text goes in, typed or pasted.
TEST_F(HeldHotkeyWait, AOneKeyHotkeyWhoseReleaseWasMissedKeepsNoTextBack) {
    for (const bool sees_swallowed : {false, true}) {
        for (const std::string method : {"ctrl_v", "type"}) {
            SCOPED_TRACE(method + (sees_swallowed ? " X11" : " Windows"));
            hold("f9", {0x78});
            key_state.set_sees_swallowed_keys(sees_swallowed);
            const std::size_t batches_before = injector.batches().size();
            std::atomic<bool> done{false};
            std::thread insertion([&] {
                EXPECT_TRUE(paste_text("Eins", method, false).ok());
                done = true;
            });
            const auto give_up = std::chrono::steady_clock::now() + 20s;
            while (!done && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(done.load());
            // A thread that still waits is let go before the test goes on.
            {
                HookStateGuard state;
                state->held = false;
            }
            insertion.join();
            EXPECT_GT(injector.batches().size(), batches_before);
        }
    }
}

}  // namespace
}  // namespace vox
