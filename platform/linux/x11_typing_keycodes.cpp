#include "platform/linux/x11_typing_keycodes.h"

#include <algorithm>
#include <string>


namespace vox::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A window that lists the ping and has not answered it after this long is
// taken as hung, and typing into it stops. Desktops call a window "not
// responding" once it has left their own ping unanswered for about 5 s;
// twice that still gives a window that is merely busy its text, and tells
// the user within seconds rather than holding this and every later
// dictation back.
constexpr std::chrono::seconds kPingLimit{10};

const std::string kNoAnswer = "das Fenster reagiert seit " + std::to_string(kPingLimit.count()) + " Sekunden nicht";
const std::string kOtherNoAnswer = "ein anderes Fenster, in das getippt wurde, reagiert seit " +
                                   std::to_string(kPingLimit.count()) + " Sekunden nicht";
const std::string kUnreported =
    "zu viele verschiedene Zeichen, die dein Tastaturlayout nicht hat, und das Fenster meldet nicht, wann es sie "
    "gelesen hat";
const std::string kNoKeycode = "kein freier Tastencode für Zeichen, die dein Tastaturlayout nicht hat";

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
    unanswered_.clear();
    changed_ = false;
    focus_.reset();
}

// Typing keycodes keep their characters after the text: its last keys may
// be read long after they were sent, and the next text finds its usual
// characters bound already.
Result<X11TypingKeycodes::Key> X11TypingKeycodes::key_for(KeySym symbol) {
    ++next_;
    find_focus();
    std::optional<Key> key = bound_key(symbol);
    if (!key) key = bind_free(symbol);
    if (!key) {
        Result<Key> rebound = rebind_read(symbol);
        if (!rebound) return rebound;
        key = *rebound;
    }
    // The characters still to come in this send are bound along with a new
    // one, so that clients learn of one change rather than many.
    if (changed_) {
        for (std::size_t i = next_; i < wanted_.size(); ++i) {
            if (!bound_key(wanted_[i]) && !bind_free(wanted_[i])) break;
        }
        if (Result<void> learned = learn_changes(); !learned) return err(learned.error());
    }
    Use& use = uses_[key->keycode];
    use.row = typing_[key->keycode];
    use.count = ++typed_count_;
    use.unread.insert(*focus_);
    return *key;
}

void X11TypingKeycodes::end() { XSync(display_, False); }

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

// The typing keycode typed longest ago of those whose keys every window has
// read. Only a window can tell that it has read them, and only one that
// answers pings does: it answers after every event before the ping. A
// window without pings (xterm, Tk, plain Xlib programs) gives no sign at
// all, however long it has had its keys; its keycodes stay as they are
// while it exists.
Result<X11TypingKeycodes::Key> X11TypingKeycodes::rebind_read(KeySym symbol) {
    if (typing_.empty()) return err(kNoKeycode);
    std::optional<KeyCode> keycode = oldest_read();
    if (!keycode) {
        ask_readers();
        keycode = oldest_read();
    }
    if (!keycode) {
        if (unanswered_.empty()) return err(kUnreported);
        return err(unanswered_.contains(*focus_) ? kNoAnswer : kOtherNoAnswer);
    }
    bind(*keycode, {symbol, symbol});
    return Key{*keycode, false};
}

std::optional<KeyCode> X11TypingKeycodes::oldest_read() {
    std::optional<KeyCode> oldest;
    for (const auto& [keycode, row] : typing_) {
        const Use& use = uses_[keycode];
        if (use.unread.empty() && (!oldest || use.count < uses_[*oldest].count)) oldest = keycode;
    }
    return oldest;
}

// Windows that are gone have nothing left to read. Of the others, those are
// pinged that can free a keycode: the ones answering pings, on keycodes
// that no window without pings holds unread. They are pinged together, and
// the first keycode that their answers free ends the wait.
void X11TypingKeycodes::ask_readers() {
    std::set<Window> holders;
    for (const auto& [keycode, row] : typing_) {
        const std::set<Window>& unread = uses_[keycode].unread;
        holders.insert(unread.begin(), unread.end());
    }
    std::set<Window> pinging;
    for (Window window : holders) {
        if (window == 0) continue;
        if (!window_exists(display_, window)) {
            forget_reader(window);
        } else if (!unanswered_.contains(window) && answers_ping(display_, window)) {
            pinging.insert(window);
        }
    }
    if (oldest_read()) return;
    std::set<Window> asked;
    for (const auto& [keycode, row] : typing_) {
        const std::set<Window>& unread = uses_[keycode].unread;
        if (std::ranges::all_of(unread, [&](Window window) { return pinging.contains(window); })) {
            asked.insert(unread.begin(), unread.end());
        }
    }
    answered(asked, [&](const PingAnswers& answers) {
        return std::ranges::any_of(typing_, [&](const auto& typing) {
            return std::ranges::all_of(uses_[typing.first].unread, [&](Window window) {
                auto answer = answers.find(window);
                return answer != answers.end() && answer->second != PingAnswer::none;
            });
        });
    });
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
// focused window gives it, where the window answers pings. Without the
// answer a key on the new mapping could type what the keycode typed before.
Result<void> X11TypingKeycodes::learn_changes() {
    changed_ = false;
    if (!focus_answers_ping_) return {};
    if (unanswered_.contains(*focus_)) return err(kNoAnswer);
    if (!answered({*focus_}, [](const PingAnswers&) { return false; })) return err(kNoAnswer);
    return {};
}

// An answer comes after every key sent to its window before the ping; a
// window destroyed meanwhile reads none of them any more. False when a
// window has not answered, whether in time or before enough others had.
bool X11TypingKeycodes::answered(const std::set<Window>& windows,
                                 const std::function<bool(const PingAnswers&)>& enough) {
    const auto deadline = Clock::now() + kPingLimit;
    const PingAnswers answers = ping_round_trips(display_, windows, deadline, enough);
    const bool timed_out = Clock::now() >= deadline;
    bool all = true;
    for (const auto& [window, answer] : answers) {
        if (answer != PingAnswer::none) {
            forget_reader(window);
        } else {
            all = false;
            if (timed_out) unanswered_.insert(window);
        }
    }
    return all;
}

void X11TypingKeycodes::forget_reader(Window window) {
    for (auto& [keycode, use] : uses_) use.unread.erase(window);
}

void X11TypingKeycodes::find_focus() {
    if (focus_) return;
    focus_ = focused_top_level(display_);
    focus_answers_ping_ = *focus_ != 0 && answers_ping(display_, *focus_);
}

}  // namespace vox::platform
