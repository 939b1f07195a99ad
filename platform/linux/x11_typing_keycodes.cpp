#include "platform/linux/x11_typing_keycodes.h"

#include <algorithm>
#include <thread>

#include "platform/linux/x11_window_ping.h"

namespace vox::platform {

namespace {

// Whether a window has read its keys is known from its answer to a ping;
// of one that does not answer pings, it is assumed after this long.
constexpr auto kUnansweredReadTime = std::chrono::milliseconds(1000);
// A window that has not answered after this long is taken as one that does
// not answer pings.
constexpr auto kPingLimit = std::chrono::seconds(10);

}  // namespace

void X11TypingKeycodes::begin(Display* display, const X11KeyMap& key_map, bool has_shift, std::vector<KeySym> wanted) {
    display_ = display;
    key_map_ = &key_map;
    has_shift_ = has_shift;
    wanted_ = std::move(wanted);
    next_ = 0;
    typing_ = key_map.typing_keycodes();
    // A new layout or another program may have taken a typing keycode.
    std::erase_if(uses_, [&](const auto& use) {
        auto typing = typing_.find(use.first);
        return typing == typing_.end() || typing->second != use.second.row;
    });
    changed_ = false;
    focus_.reset();
    forget_readers_assumed_done();
}

// Typing keycodes keep their characters after the text: its last keys may
// be read long after they were sent, and the next text finds its usual
// characters bound already.
X11TypingKeycodes::Key X11TypingKeycodes::key_for(KeySym symbol) {
    ++next_;
    std::optional<Key> key = bound_key(symbol);
    if (!key) {
        key = bind_free(symbol);
        if (!key && !typing_.empty()) key = rebind_oldest(symbol);
        if (!key) return {};
        // The characters still to come in this send are bound along with
        // this one, so that clients learn of one change rather than many.
        for (std::size_t i = next_; i < wanted_.size(); ++i) {
            if (!bound_key(wanted_[i]) && !bind_free(wanted_[i])) break;
        }
    }
    if (changed_) learn_changes();
    uses_[key->keycode].count = ++typed_count_;
    unstamped_.push_back(key->keycode);
    find_focus();
    readers_.try_emplace(*focus_, Reader{focus_answers_ping_, {}});
    return *key;
}

void X11TypingKeycodes::end() { sync_and_stamp(); }

std::optional<X11TypingKeycodes::Key> X11TypingKeycodes::bound_key(KeySym symbol) const {
    for (const auto& [keycode, row] : typing_) {
        if (row.plain == symbol) return Key{keycode, false};
        if (row.shifted == symbol && has_shift_) return Key{keycode, true};
    }
    return std::nullopt;
}

// The unused second level of a typing keycode, else a spare keycode. A
// second level can be given at any time: the first keeps its character, so
// unread keys sent on it still type that.
std::optional<X11TypingKeycodes::Key> X11TypingKeycodes::bind_free(KeySym symbol) {
    if (has_shift_) {
        for (const auto& [keycode, row] : typing_) {
            if (row.shifted != row.plain) continue;
            bind(keycode, {row.plain, symbol});
            return Key{keycode, true};
        }
    }
    // The last spare stays free for the void keycode until there is one.
    const auto& spare = key_map_->spare_keycodes();
    const auto usable = spare.end() - (key_map_->void_keycode() || spare.empty() ? 0 : 1);
    auto free = std::find_if(spare.begin(), usable, [&](KeyCode keycode) { return !typing_.contains(keycode); });
    if (free == usable) return std::nullopt;
    bind(*free, {symbol, symbol});
    return Key{*free, false};
}

// The typing keycode typed longest ago, once its keys have been read.
X11TypingKeycodes::Key X11TypingKeycodes::rebind_oldest(KeySym symbol) {
    const KeyCode oldest = std::min_element(typing_.begin(), typing_.end(), [&](const auto& a, const auto& b) {
                               return uses_[a.first].count < uses_[b.first].count;
                           })->first;
    wait_until_read(oldest);
    bind(oldest, {symbol, symbol});
    return {oldest, false};
}

void X11TypingKeycodes::bind(KeyCode keycode, const TypingRow& row) {
    std::vector<KeySym> symbols = key_map_->typing_row(row);
    XChangeKeyboardMapping(display_, keycode, static_cast<int>(symbols.size()), symbols.data(), 1);
    if (typing_[keycode].plain != row.plain) uses_[keycode] = {};
    typing_[keycode] = row;
    uses_[keycode].row = row;
    changed_ = true;
}

// Most clients learn of a change in order with their key events. Some
// translate keys apart from their event stream (Chromium through its input
// method's own connection) and need a moment: a round trip through the
// focused window gives it, where the window answers pings.
void X11TypingKeycodes::learn_changes() {
    changed_ = false;
    find_focus();
    if (!focus_answers_ping_ || !answered_ping(*focus_)) return;
    // The answer came after every key sent before it.
    readers_.erase(*focus_);
    forget_readers_assumed_done();
}

bool X11TypingKeycodes::answered_ping(Window window) {
    if (ping_round_trip(display_, window, kPingLimit)) return true;
    silent_.insert(window);
    if (auto reader = readers_.find(window); reader != readers_.end()) reader->second.answers_ping = false;
    if (focus_ == window) focus_answers_ping_ = false;
    return false;
}

void X11TypingKeycodes::wait_until_read(KeyCode keycode) {
    if (uses_[keycode].count <= read_count_) return;
    sync_and_stamp();
    const uint64_t sent = typed_count_;
    std::vector<Window> answering;
    for (const auto& [window, reader] : readers_) {
        if (reader.answers_ping) answering.push_back(window);
    }
    for (Window window : answering) {
        if (answered_ping(window)) readers_.erase(window);
    }
    if (!readers_.empty()) std::this_thread::sleep_until(uses_[keycode].at + kUnansweredReadTime);
    forget_readers_assumed_done(sent);
}

void X11TypingKeycodes::forget_readers_assumed_done(std::optional<uint64_t> sent) {
    const auto now = Clock::now();
    std::erase_if(readers_, [&](const auto& reader) {
        return !reader.second.answers_ping && reader.second.last_at + kUnansweredReadTime <= now;
    });
    if (readers_.empty()) read_count_ = sent.value_or(typed_count_);
}

void X11TypingKeycodes::find_focus() {
    if (focus_) return;
    focus_ = focused_top_level(display_);
    focus_answers_ping_ = answers_ping(display_, *focus_) && !silent_.contains(*focus_);
}

// The time a key was sent counts from when the server has it.
void X11TypingKeycodes::sync_and_stamp() {
    XSync(display_, False);
    if (unstamped_.empty()) return;
    const auto now = Clock::now();
    for (KeyCode keycode : unstamped_) uses_[keycode].at = now;
    unstamped_.clear();
    if (auto reader = readers_.find(focus_.value_or(0)); reader != readers_.end()) reader->second.last_at = now;
}

}  // namespace vox::platform
