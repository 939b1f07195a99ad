/*
 * Checks that the hotkey forwarder passes hook events on to the controller channel one for one and
 * in order, ends once the hook's channel closes, lets go of its sender when done, and keeps
 * reading hook events after the controller's receiver is gone.
 */
#include "core/dictation/hotkey_forward.h"

#include <gtest/gtest.h>

#include "tests/dictation/dictation_fixture.h"

namespace vox {
namespace {

TEST(HotkeyForward, PassesEveryEventOnUnchanged) {
    auto [hook_tx, hook_rx] = make_channel<HookEvent>();
    auto [tx, rx] = make_channel<ControllerEvent>();
    for (const HookEvent& e :
         {HookEvent::key_down(), HookEvent::key_up(), HookEvent::cancel(), HookEvent::captured("ctrl_left+f9")}) {
        hook_tx.send(e);
    }
    // Dropping the only sender closes the hook channel behind the four queued events, so the
    // forwarder called below on this thread returns after passing them on.
    hook_tx = Sender<HookEvent>{};
    hotkey_forward_thread(std::move(hook_rx), std::move(tx));  // ends: the hook's channel is closed
    std::vector<ControllerEvent> forwarded;
    while (std::optional<ControllerEvent> event = rx.try_recv()) forwarded.push_back(*event);
    ASSERT_EQ(forwarded.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<controller_event::KeyDown>(forwarded[0]));
    EXPECT_TRUE(std::holds_alternative<controller_event::KeyUp>(forwarded[1]));
    EXPECT_TRUE(std::holds_alternative<controller_event::Cancel>(forwarded[2]));
    EXPECT_EQ(std::get<controller_event::Captured>(forwarded[3]).combination, "ctrl_left+f9");
    EXPECT_TRUE(rx.disconnected()) << "the forwarder let go of its sending end";
}

TEST(HotkeyForward, KeepsGoingWhenTheControllerIsGone) {
    auto [hook_tx, hook_rx] = make_channel<HookEvent>();
    auto [tx, rx] = make_channel<ControllerEvent>();
    // The controller's receiver is dropped before the forwarder starts, so every forward fails.
    rx = Receiver<ControllerEvent>{};
    start_hotkey_forwarder(std::move(hook_rx), std::move(tx));
    EXPECT_TRUE(hook_tx.send(HookEvent::key_down()));
    // A hook send succeeds only while the forwarder still holds the hook receiver.
    EXPECT_TRUE(test::eventually([&] { return hook_tx.send(HookEvent::key_up()); }));
    hook_tx = Sender<HookEvent>{};  // ends the forwarder
}

}  // namespace
}  // namespace vox
