#pragma once
// What the keyboard hook knows about the keyboard, in one process-wide record
// behind one lock, and the events it sends. Other threads change it only
// through the setters below.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/keys/key_names.h"
#include "core/util/channel.h"

namespace vox {

struct HookEvent {
    enum class Kind { KeyDown, KeyUp, Cancel, Captured };
    Kind kind = Kind::KeyDown;
    std::string text;  // the captured combination; empty for the other kinds

    static HookEvent key_down() { return {Kind::KeyDown, {}}; }
    static HookEvent key_up() { return {Kind::KeyUp, {}}; }
    static HookEvent cancel() { return {Kind::Cancel, {}}; }
    static HookEvent captured(std::string combo) { return {Kind::Captured, std::move(combo)}; }
    bool operator==(const HookEvent&) const = default;
};

struct HookState {
    std::optional<Sender<HookEvent>> sender;
    KeyCombo hotkey;
    KeyCombo cancel;
    // Some while a new combination is captured: codes in the order of their
    // first key-down, each once.
    std::optional<std::vector<uint32_t>> capture;
    std::set<uint32_t> pressed;
    // Keys whose key-down was swallowed; their key-up is swallowed too.
    std::set<uint32_t> suppressed;
    bool held = false;       // the hotkey is active: KeyDown sent, KeyUp not yet
    bool recording = false;  // arms the cancel combination
};

// Holds the state's lock for its lifetime. An exception that escapes while a
// guard is alive poisons the state for good, as the record may be half
// updated; check poisoned() before touching it.
class HookStateGuard {
public:
    HookStateGuard();
    ~HookStateGuard();
    HookStateGuard(const HookStateGuard&) = delete;
    HookStateGuard& operator=(const HookStateGuard&) = delete;

    bool poisoned() const;
    HookState& operator*() { return state_; }
    HookState* operator->() { return &state_; }

private:
    std::unique_lock<std::mutex> lock_;
    HookState& state_;
    int exceptions_at_entry_;
};

// Each setter panics when the state is poisoned.
void set_hotkeys(std::string_view hotkey, std::string_view cancel_key);
void begin_capture();
void cancel_capture();
void set_recording_flag(bool on);

// Hands the keys the hook may swallow in this state to the key hook backend,
// if one is installed.
void publish_swallow_keys(const HookState& state);

// True while the user holds the hotkey: the hook took it as pressed and the
// system reports a key of it down (key-ups the hook missed do not count as
// a hold). A swallowed key that the system cannot tell of counts as up: the
// focused application never saw it go down either, so input sent meanwhile
// reaches it unchanged.
bool hotkey_held();

// True while a key whose press the hook swallowed is still down, where the
// system can tell (platform::KeyState::sees_swallowed_keys): on X11 the
// press keeps its grab active until the release, and the server sends
// every key meanwhile to us, injected ones included, not to the focused
// application.
bool swallowed_key_held();

}  // namespace vox
