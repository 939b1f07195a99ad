#pragma once
// The keycodes that typing gives the characters the layout lacks, and when
// one of them may be given another character. A client translates a key
// event with the mapping it knows when it reads the event, not with the one
// the event was sent under: a keycode changed while keys sent on it are
// still unread makes them type the new character, and a key sent before a
// client has learned of a change types the old one.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/util/result.h"
#include "platform/linux/x11_key_map.h"
#include "platform/linux/x11_window_ping.h"

namespace vox::platform {

class X11TypingKeycodes {
public:
    struct Key {
        KeyCode keycode = 0;
        bool shift = false;
    };

    // At the start of a send: the mapping as loaded, whether the layout has
    // a Shift key, and the symbols that the send will ask keys for, in order.
    void begin(Display* display, const X11KeyMap& key_map, bool has_shift, std::vector<KeySym> wanted);
    // The key for the next wanted symbol, to be pressed before the next
    // call. An error when no key can type it without risking that a window
    // reads a key of it or of an earlier one as another character; the send
    // ends there.
    Result<Key> key_for(KeySym symbol);
    // Once the send's keys have gone out.
    void end();

private:
    // A typing keycode: its characters, when it was last typed (the count
    // of keys typed on typing keycodes then), and the windows it was typed
    // into that may not have read those keys yet. The window 0 stands for
    // one that is not known.
    struct Use {
        TypingRow row;
        uint64_t count = 0;
        std::set<Window> unread;
    };

    std::optional<Key> bound_key(KeySym symbol) const;
    std::optional<Key> bind_free(KeySym symbol);
    Result<Key> rebind_read(KeySym symbol);
    std::optional<KeyCode> oldest_read();
    void ask_readers();
    void bind(KeyCode keycode, const TypingRow& row);
    Result<void> learn_changes();
    bool answered(const std::set<Window>& windows, const std::function<bool(const PingAnswers&)>& enough);
    void forget_reader(Window window);
    void find_focus();

    Display* display_ = nullptr;
    const X11KeyMap* key_map_ = nullptr;
    bool has_shift_ = false;
    std::vector<KeySym> wanted_;
    std::size_t next_ = 0;
    // The typing keycodes as this send knows them.
    std::map<KeyCode, TypingRow> typing_;
    std::map<KeyCode, Use> uses_;
    uint64_t typed_count_ = 0;
    // Windows that did not answer a ping in time during this send; they are
    // not asked again before the next one.
    std::set<Window> unanswered_;
    // Mappings changed that the focused window may not know yet.
    bool changed_ = false;
    // The window with the focus during this send, once needed.
    std::optional<Window> focus_;
    bool focus_answers_ping_ = false;
};

}  // namespace vox::platform
