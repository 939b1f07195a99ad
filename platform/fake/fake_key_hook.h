#pragma once
// Key hook double: the test feeds key events, which run the installed
// procedure on the loop's thread exactly as a desktop would, and fires the
// timer by hand.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/key_hook.h"

namespace vox::platform {

class FakeKeyHook : public KeyHook {
public:
    Result<HookHandle> install(KeyProcedure procedure) override;
    bool remove(HookHandle hook) override;
    void run_loop(std::chrono::milliseconds period, const std::function<void()>& on_timer) override;
    void quit() override;
    void set_swallow_keys(const SwallowKeys& keys) override;
    void on_taken_combinations(TakenReport report) override;

    // Runs the event through the newest hook on the loop thread and returns
    // whether it was swallowed; false when no hook is installed.
    bool feed(const KeyEvent& event);
    // Queues the event without waiting (the way injected input comes back).
    void feed_async(const KeyEvent& event);
    // Runs one timer tick on the loop thread and waits for it.
    void tick();
    // Reports combinations as taken by another program, on the loop thread,
    // and waits for it.
    void report_taken(const std::vector<TakenCombination>& taken);
    // Blocks until run_loop has started (true) or the timeout passes.
    bool wait_running(std::chrono::milliseconds timeout);

    void fail_installs(bool fail);
    // The next removals report the hook as already gone.
    void fail_removals(bool fail);
    // The system drops every hook, as Windows does with one that answers too
    // slowly: no event reaches them, and removing one finds it gone.
    void drop_hooks();
    std::size_t installs() const;
    std::size_t live_hooks() const;
    SwallowKeys swallow_keys() const;
    std::chrono::milliseconds period() const;

private:
    void post(std::function<void()> task);
    bool run_procedure(const KeyEvent& event);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    std::map<HookHandle, KeyProcedure> hooks_;
    HookHandle next_handle_ = 1;
    std::size_t installs_ = 0;
    bool fail_installs_ = false;
    bool fail_removals_ = false;
    bool running_ = false;
    bool quit_ = false;
    SwallowKeys swallow_;
    std::chrono::milliseconds period_{0};
    std::function<void()> on_timer_;
    TakenReport taken_report_;
};

}  // namespace vox::platform
