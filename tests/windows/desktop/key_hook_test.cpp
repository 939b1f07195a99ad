#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/keys/injected_marker.h"
#include "platform/windows/win32_input_injector.h"
#include "platform/windows/win32_key_hook.h"
#include "platform/windows/win32_key_state.h"
#include "platform/windows/win32_priority.h"

namespace vox::platform {

static bool operator==(const KeyEvent& a, const KeyEvent& b) {
    return a.vk == b.vk && a.down == b.down && a.extra_info == b.extra_info;
}

static void PrintTo(const KeyEvent& event, std::ostream* out) {
    *out << "{vk " << event.vk << (event.down ? " down" : " up") << " extra " << event.extra_info << "}";
}

namespace {

using namespace std::chrono_literals;

// Keys no application of the test desktop reacts to.
constexpr uint16_t kSeenKey = VK_F13;
constexpr uint16_t kSwallowedKey = VK_F14;

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// The hook and its loop on a thread of their own at the priority the program
// gives them; the procedure notes every event and swallows kSwallowedKey.
// The system hands an event past a hook whose thread does not answer in
// time, so keys are sent only once the loop runs.
class KeyHookRun : public testing::Test {
protected:
    void SetUp() override {
        std::promise<Result<HookHandle>> installed;
        auto answer = installed.get_future();
        thread_ = std::thread([this, &installed] {
            (void)Win32Priority().raise_thread_to_time_critical();
            auto handle = hook_.install([this](const KeyEvent& event) { return note(event); });
            const bool ok = handle.ok();
            installed.set_value(std::move(handle));
            if (ok) hook_.run_loop(50ms, [this] { on_tick(); });
        });
        auto handle = answer.get();
        ASSERT_TRUE(handle) << handle.error();
        ASSERT_TRUE(ticked(1));
    }

    void TearDown() override {
        hook_.quit();
        thread_.join();
    }

    bool note(const KeyEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
        return event.vk == kSwallowedKey;
    }

    void on_tick() {
        std::lock_guard lock(mutex_);
        ++ticks_;
        changed_.notify_all();
    }

    // Waits, with a generous limit, until the hook has seen count events.
    std::vector<KeyEvent> events(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return events_.size() >= count; });
        return events_;
    }

    bool ticked(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return ticks_ >= count; });
    }

    void press_and_release(uint16_t vk, uint64_t extra) {
        ASSERT_TRUE(injector_.send({{vk, 0, 0, extra}, {vk, 0, kInputKeyUp, extra}}).ok());
    }

    Win32KeyHook hook_;
    Win32InputInjector injector_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<KeyEvent> events_;
    int ticks_ = 0;
};

TEST_F(KeyHookRun, SeesKeysWithTheWordTheInjectorAttached) {
    press_and_release(kSeenKey, 0);
    press_and_release(kSeenKey, kInjectedMarker);
    EXPECT_EQ(events(4), (std::vector<KeyEvent>{{kSeenKey, true, 0},
                                                {kSeenKey, false, 0},
                                                {kSeenKey, true, kInjectedMarker},
                                                {kSeenKey, false, kInjectedMarker}}));
}

// A key the procedure swallows never reaches the system's key state; one it
// passes does, until its release. Input is handled in order, so once the
// passed key is down the swallowed one before it has been dealt with.
TEST_F(KeyHookRun, SwallowedKeysReachNoOne) {
    Win32KeyState keys;
    ASSERT_TRUE(injector_.send({{kSwallowedKey, 0, 0, 0}}).ok());
    ASSERT_TRUE(injector_.send({{kSeenKey, 0, 0, 0}}).ok());
    ASSERT_TRUE(eventually([&] { return keys.is_down(kSeenKey); }));
    EXPECT_FALSE(keys.is_down(kSwallowedKey));
    ASSERT_TRUE(injector_.send({{kSwallowedKey, 0, kInputKeyUp, 0}, {kSeenKey, 0, kInputKeyUp, 0}}).ok());
    EXPECT_TRUE(eventually([&] { return !keys.is_down(kSeenKey); }));
    EXPECT_EQ(events(4).size(), 4u);
}

TEST_F(KeyHookRun, TheTimerTicksInTheLoop) { EXPECT_TRUE(ticked(3)); }

// The timer's repair: a second hook installed on the hook thread takes the
// events, the first one is removed, and removing it again reports it gone.
TEST(KeyHookRepair, TheNewestHookDecidesAndAnOldOneIsRemoved) {
    Win32KeyHook hook;
    Win32InputInjector injector;
    std::mutex mutex;
    std::vector<std::pair<int, KeyEvent>> seen;
    auto procedure = [&](int which) {
        return [&, which](const KeyEvent& event) {
            std::lock_guard lock(mutex);
            seen.emplace_back(which, event);
            return false;
        };
    };
    bool removed_once = false, removed_twice = true;
    // Keys go out once the first hook is gone: one sent while it was still
    // in would rightly reach it.
    std::promise<void> repaired;
    std::thread thread([&] {
        auto first = hook.install(procedure(1));
        auto second = hook.install(procedure(2));
        if (first && second) {
            removed_once = hook.remove(*first);
            removed_twice = hook.remove(*first);
        }
        repaired.set_value();
        ASSERT_TRUE(first && second);
        hook.run_loop(20ms, [] {});
    });
    repaired.get_future().wait();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        EXPECT_TRUE(injector.send({{kSeenKey, 0, 0, 0}, {kSeenKey, 0, kInputKeyUp, 0}}).ok());
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(mutex);
        if (seen.size() >= 2 || std::chrono::steady_clock::now() > deadline) break;
    }
    hook.quit();
    thread.join();
    EXPECT_TRUE(removed_once);
    EXPECT_FALSE(removed_twice);
    ASSERT_GE(seen.size(), 2u);
    for (const auto& [which, event] : seen) EXPECT_EQ(which, 2);
}

TEST(KeyHookLoop, QuitBeforeTheLoopStartsEndsItAtOnce) {
    Win32KeyHook hook;
    hook.quit();
    std::thread thread([&] { hook.run_loop(5000ms, [] {}); });
    thread.join();
}

// The system calls a hook through the message queue of the thread that
// installed it. Under wine, a hook whose thread has no queue yet makes every
// key pass the whole chain of hooks unseen; so the queue exists from the
// install on, and keys sent before the loop runs wait for it.
TEST(KeyHookLoop, TheHookThreadHasItsMessageQueueFromTheInstallOn) {
    Win32KeyHook hook;
    std::promise<DWORD> installed;
    std::promise<void> checked;
    std::thread thread([&] {
        auto handle = hook.install([](const KeyEvent&) { return false; });
        installed.set_value(handle ? GetCurrentThreadId() : 0);
        checked.get_future().wait();
        if (handle) hook.remove(*handle);
    });
    const DWORD hook_thread = installed.get_future().get();
    const bool reachable = hook_thread != 0 && PostThreadMessageW(hook_thread, WM_NULL, 0, 0);
    const DWORD error = reachable ? 0 : GetLastError();
    checked.set_value();
    thread.join();
    ASSERT_NE(hook_thread, 0u);
    EXPECT_TRUE(reachable) << "no message queue: error " << error;
}

// Under wine a hook outlives the thread that installed it, and the chain of
// hooks ends at it: hooks installed before it are no longer called. A loop
// that ends takes its hooks along.
TEST(KeyHookLoop, AnEndedLoopLeavesNoHookBehind) {
    Win32KeyHook hook;
    HookHandle installed = 0;
    std::thread thread([&] {
        auto handle = hook.install([](const KeyEvent&) { return false; });
        if (handle) installed = *handle;
        hook.quit();
        hook.run_loop(5000ms, [] {});
    });
    thread.join();
    ASSERT_NE(installed, 0u);
    EXPECT_FALSE(UnhookWindowsHookEx(reinterpret_cast<HHOOK>(installed)));
}

}  // namespace
}  // namespace vox::platform
