#include "platform/windows/win32_key_hook.h"

#include <algorithm>

#include "platform/windows/win32_error.h"

namespace vox::platform {

namespace {

// The hook procedure has no context of its own; hooks belong to the thread
// that installed them, so the thread's key hook is the one to ask.
thread_local Win32KeyHook* thread_key_hook = nullptr;

// Wakes the loop to raise a procedure's failure.
constexpr UINT kFailureMessage = WM_APP + 1;

// A timer of the calling thread, posting WM_TIMER to its queue; stopped
// also when the timer work throws.
class ThreadTimer {
public:
    explicit ThreadTimer(std::chrono::milliseconds period)
        : id_(SetTimer(nullptr, 0, static_cast<UINT>(period.count()), nullptr)) {}
    ~ThreadTimer() { KillTimer(nullptr, id_); }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    UINT_PTR id() const { return id_; }

private:
    UINT_PTR id_;
};

void create_message_queue() {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

}  // namespace

Result<HookHandle> Win32KeyHook::install(KeyProcedure procedure) {
    thread_key_hook = this;
    // The system calls the hook through this thread's message queue; until
    // the queue exists, wine hands every key past the whole chain of hooks,
    // other programs' too. With it, keys wait until the loop runs.
    create_message_queue();
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, hook_procedure, GetModuleHandleW(nullptr), 0);
    if (!hook) return last_win32_error();
    installed_.push_back({hook, std::move(procedure)});
    return reinterpret_cast<HookHandle>(hook);
}

bool Win32KeyHook::remove(HookHandle handle) {
    auto found = std::find_if(installed_.begin(), installed_.end(), [&](const Installed& installed) {
        return reinterpret_cast<HookHandle>(installed.hook) == handle;
    });
    if (found == installed_.end()) return false;
    // Fails when the system has dropped the hook already, for instance after
    // a procedure took too long.
    const bool removed = UnhookWindowsHookEx(found->hook) != 0;
    installed_.erase(found);
    return removed;
}

LRESULT CALLBACK Win32KeyHook::hook_procedure(int code, WPARAM message, LPARAM data) {
    Win32KeyHook* self = thread_key_hook;
    if (code >= 0 && self) {
        const auto& record = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        if (self->decide(record, message == WM_KEYDOWN || message == WM_SYSKEYDOWN)) return 1;
    }
    return CallNextHookEx(nullptr, code, message, data);
}

// Only the newest hook's procedure decides. An exception must not cross the
// system's frames: the key passes and the loop raises it.
bool Win32KeyHook::decide(const KBDLLHOOKSTRUCT& record, bool down) {
    if (installed_.empty() || failure_) return false;
    const bool injected = (record.flags & LLKHF_INJECTED) != 0;
    const KeyEvent event{record.vkCode, down, injected ? static_cast<uint64_t>(record.dwExtraInfo) : 0};
    try {
        return installed_.back().procedure(event);
    } catch (...) {
        failure_ = std::current_exception();
        PostThreadMessageW(GetCurrentThreadId(), kFailureMessage, 0, 0);
        return false;
    }
}

void Win32KeyHook::run_loop(std::chrono::milliseconds period, const std::function<void()>& on_timer) {
    // Under wine a hook outlives its thread, and the chain of hooks ends at
    // it: the hooks go when their loop does.
    const RemoveOnExit remove_hooks{*this};
    // The thread's message queue must exist before quit() can post to it.
    create_message_queue();
    loop_thread_ = GetCurrentThreadId();
    if (quit_) return;
    const ThreadTimer timer(period);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (failure_) break;
        if (message.message == WM_TIMER && message.wParam == timer.id()) on_timer();
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void Win32KeyHook::remove_all() {
    for (const Installed& installed : installed_) UnhookWindowsHookEx(installed.hook);
    installed_.clear();
}

void Win32KeyHook::quit() {
    quit_ = true;
    if (const DWORD thread = loop_thread_) PostThreadMessageW(thread, WM_QUIT, 0, 0);
}

}  // namespace vox::platform
