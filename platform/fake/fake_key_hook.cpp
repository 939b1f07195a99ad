#include "platform/fake/fake_key_hook.h"

#include <future>

namespace vox::platform {

Result<HookHandle> FakeKeyHook::install(KeyProcedure procedure) {
    std::lock_guard lock(mutex_);
    if (fail_installs_) return err("hook refused");
    ++installs_;
    hooks_[next_handle_] = std::move(procedure);
    return next_handle_++;
}

bool FakeKeyHook::remove(HookHandle hook) {
    std::lock_guard lock(mutex_);
    const bool present = hooks_.erase(hook) > 0;
    return present && !fail_removals_;
}

void FakeKeyHook::run_loop(std::chrono::milliseconds period, const std::function<void()>& on_timer) {
    std::unique_lock lock(mutex_);
    period_ = period;
    on_timer_ = on_timer;
    running_ = true;
    changed_.notify_all();
    while (!quit_) {
        changed_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
        while (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    running_ = false;
}

void FakeKeyHook::quit() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    changed_.notify_all();
}

void FakeKeyHook::set_swallow_keys(const SwallowKeys& keys) {
    std::lock_guard lock(mutex_);
    swallow_ = keys;
}

void FakeKeyHook::on_taken_combinations(TakenReport report) {
    std::lock_guard lock(mutex_);
    taken_report_ = std::move(report);
}

void FakeKeyHook::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
}

bool FakeKeyHook::run_procedure(const KeyEvent& event) {
    KeyProcedure newest;
    {
        std::lock_guard lock(mutex_);
        if (hooks_.empty()) return false;
        newest = hooks_.rbegin()->second;
    }
    return newest(event);
}

bool FakeKeyHook::feed(const KeyEvent& event) {
    std::promise<bool> verdict;
    auto answer = verdict.get_future();
    post([&] { verdict.set_value(run_procedure(event)); });
    return answer.get();
}

void FakeKeyHook::feed_async(const KeyEvent& event) {
    post([this, event] { run_procedure(event); });
}

void FakeKeyHook::tick() {
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
        std::function<void()> on_timer;
        {
            std::lock_guard lock(mutex_);
            on_timer = on_timer_;
        }
        on_timer();
        done.set_value();
    });
    finished.get();
}

void FakeKeyHook::report_taken(const std::vector<TakenCombination>& taken) {
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
        TakenReport report;
        {
            std::lock_guard lock(mutex_);
            report = taken_report_;
        }
        if (report) report(taken);
        done.set_value();
    });
    finished.get();
}

bool FakeKeyHook::wait_running(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return running_; });
}

void FakeKeyHook::fail_installs(bool fail) {
    std::lock_guard lock(mutex_);
    fail_installs_ = fail;
}

void FakeKeyHook::fail_removals(bool fail) {
    std::lock_guard lock(mutex_);
    fail_removals_ = fail;
}

void FakeKeyHook::drop_hooks() {
    std::lock_guard lock(mutex_);
    hooks_.clear();
}

std::size_t FakeKeyHook::installs() const {
    std::lock_guard lock(mutex_);
    return installs_;
}

std::size_t FakeKeyHook::live_hooks() const {
    std::lock_guard lock(mutex_);
    return hooks_.size();
}

SwallowKeys FakeKeyHook::swallow_keys() const {
    std::lock_guard lock(mutex_);
    return swallow_;
}

std::chrono::milliseconds FakeKeyHook::period() const {
    std::lock_guard lock(mutex_);
    return period_;
}

}  // namespace vox::platform
