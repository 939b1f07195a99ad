#pragma once
// A global hook on the desktop's keyboard: every key press and release of the
// user reaches the installed procedure, which may swallow it so that the
// focused application never sees it. The hook belongs to the thread that
// installs it; its procedure runs on that thread while the thread sits in
// run_loop, which also drives a periodic timer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/util/result.h"

namespace vox::platform {

struct KeyEvent {
    uint32_t vk = 0;  // Windows virtual-key code, left and right modifiers distinct
    bool down = false;
    // The word an injector attached to the input; 0 for the user's own keys.
    uint64_t extra_info = 0;
};

// Returns true to swallow the event.
using KeyProcedure = std::function<bool(const KeyEvent&)>;

using HookHandle = uint64_t;

// A key the procedure may swallow, and the keys that are held with it when
// it does: each slot lists interchangeable codes, one of which is held.
struct SwallowKey {
    uint32_t vk = 0;
    std::vector<std::vector<uint32_t>> with;
    // Swallowed whatever else is held too (the cancel keys, a key whose
    // press was swallowed); otherwise only with exactly the keys of with.
    bool with_others = false;
    bool operator==(const SwallowKey&) const = default;
};

// The keys the procedure may swallow. Desktops that cannot decide per event
// (X11 delivers a key to the focused client unless it is grabbed first) use
// it to grab exactly these keys, or the whole keyboard; others ignore it.
struct SwallowKeys {
    std::vector<SwallowKey> keys;
    bool whole_keyboard = false;
    bool operator==(const SwallowKeys&) const = default;
};

// A combination of a swallow key that another program took first: pressed,
// it goes to that program, and the focused application may get it too.
struct TakenCombination {
    uint32_t vk = 0;
    // The modifiers held with the key, each as the keys that give it.
    std::vector<std::vector<uint32_t>> modifiers;
    // Taken in some lock states only: the one of this report.
    bool every_lock_state = true;
    bool caps_lock = false;
    std::optional<bool> num_lock;  // none on a keyboard without Num Lock
    bool operator==(const TakenCombination&) const = default;
};

using TakenReport = std::function<void(const std::vector<TakenCombination>&)>;

class KeyHook {
public:
    virtual ~KeyHook() = default;

    // Installs a new hook; the newest installed hook receives the events.
    virtual Result<HookHandle> install(KeyProcedure procedure) = 0;
    // False when the hook was already gone (removed by the system).
    virtual bool remove(HookHandle hook) = 0;
    // Waits for events and calls on_timer every period until quit.
    virtual void run_loop(std::chrono::milliseconds period, const std::function<void()>& on_timer) = 0;
    // Ends run_loop; callable from any thread.
    virtual void quit() = 0;
    // Callable from any thread; takes effect before the next event.
    virtual void set_swallow_keys(const SwallowKeys& keys) = 0;
    // Called on the loop's thread after each attempt to make keys
    // swallowable that found combinations taken. Set before run_loop.
    // Desktops where nothing can be taken first ignore it.
    virtual void on_taken_combinations(TakenReport report) { (void)report; }
};

}  // namespace vox::platform
