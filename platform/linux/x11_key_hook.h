#pragma once
// The key hook on X11: XInput2 raw key events on a connection of the hook
// thread's own show every key of the desktop. X11 delivers a key to the
// focused client unless a client grabs it first, so the keys the procedure
// may swallow are grabbed with a synchronous passive grab, in the modifier
// states the procedure may swallow them in: the keyboard freezes on such a
// press until the procedure has decided, and the press is then either kept
// (swallowed, with its repeats and its release) or replayed to the focused
// client. During a capture the whole keyboard is grabbed.
// While one of our grabs is active, the server sends us core key events
// instead of raw ones, and those drive the procedure.
#include <X11/Xlib.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/key_hook.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_grab_combinations.h"
#include "platform/linux/x11_key_map.h"

namespace vox::platform {

class X11KeyHook : public KeyHook {
public:
    X11KeyHook();
    ~X11KeyHook() override;

    Result<HookHandle> install(KeyProcedure procedure) override;
    bool remove(HookHandle hook) override;
    void run_loop(std::chrono::milliseconds period, const std::function<void()>& on_timer) override;
    void quit() override;
    void set_swallow_keys(const SwallowKeys& keys) override;
    void on_taken_combinations(TakenReport report) override;

private:
    using Clock = std::chrono::steady_clock;

    struct FrozenPress {
        unsigned keycode;
        Time time;  // the server's, shared by the press's raw and core events
        Clock::time_point since;
    };

    Result<void> connect();
    void load_key_maps();
    void find_xtest_devices();
    void handle_event(XEvent& event);
    bool run_procedure(const KeyEvent& event);
    bool holding_grab() const;
    void handle_core_key(unsigned keycode, bool down, Time time);
    void handle_raw_key(unsigned keycode, int source, bool down, Time time);
    void handle_grabbed_press(unsigned keycode, Time time);
    void answer_press(unsigned keycode, bool swallow);
    void replay_overdue_presses();
    void apply_swallow_keys();
    void grab_keys(const GrabCombinations& grabs);
    void report_taken(const GrabCombinations& refused);
    TakenCombination taken_combination(KeyCode keycode, unsigned state) const;
    bool wait_for_activity(Clock::time_point deadline);

    // Used by the hook thread only.
    DisplayPtr display_;
    Window root_ = 0;
    int xi_opcode_ = 0;
    int xkb_event_base_ = -1;
    std::set<int> xtest_devices_;
    X11KeyMap key_map_;
    ModifierMap modifiers_;
    std::map<HookHandle, KeyProcedure> hooks_;
    HookHandle next_handle_ = 1;
    // The keys the grabs were last worked out for, and whether the mapping
    // changed since.
    SwallowKeys applied_;
    bool maps_changed_ = true;
    GrabCombinations wanted_grabs_;   // asked for
    std::set<KeyCode> grabbed_keys_;  // grabbed in at least one modifier state
    bool keyboard_grabbed_ = false;
    // The swallowed press that keeps its passive grab active until released.
    unsigned kept_press_ = 0;
    // Decisions on presses of grabbed keys whose frozen core event has not
    // come yet (a press in a state we did not grab never brings one), and
    // frozen presses still waiting for their decision.
    std::map<unsigned, std::deque<std::pair<Time, bool>>> decided_presses_;
    std::deque<FrozenPress> frozen_presses_;

    // Shared with other threads.
    std::mutex mutex_;
    SwallowKeys wanted_;
    TakenReport taken_report_;
    bool quit_ = false;
    int wake_pipe_[2] = {-1, -1};
};

}  // namespace vox::platform
