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
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/linux/x11_key_map.h"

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
    // The key for the next wanted symbol; keycode 0 when there is none.
    Key key_for(KeySym symbol);
    // Once the send's keys have gone out.
    void end();

private:
    using Clock = std::chrono::steady_clock;
    // When a typing keycode was last typed: the count of keys typed on
    // typing keycodes then, and the time the server had it.
    struct Use {
        TypingRow row;
        uint64_t count = 0;
        Clock::time_point at{};
    };
    // A window sent keys on typing keycodes that it is not known to have
    // read yet.
    struct Reader {
        bool answers_ping = false;
        Clock::time_point last_at{};
    };

    std::optional<Key> bound_key(KeySym symbol) const;
    std::optional<Key> bind_free(KeySym symbol);
    Key rebind_oldest(KeySym symbol);
    void bind(KeyCode keycode, const TypingRow& row);
    void learn_changes();
    bool answered_ping(Window window);
    void wait_until_read(KeyCode keycode);
    // Forgets the windows without pings whose last key was sent long
    // enough ago; with no window left, every key up to sent has been read.
    void forget_readers_assumed_done(std::optional<uint64_t> sent = std::nullopt);
    void find_focus();
    void sync_and_stamp();

    Display* display_ = nullptr;
    const X11KeyMap* key_map_ = nullptr;
    bool has_shift_ = false;
    std::vector<KeySym> wanted_;
    std::size_t next_ = 0;
    // The typing keycodes as this send knows them.
    std::map<KeyCode, TypingRow> typing_;
    std::map<KeyCode, Use> uses_;
    uint64_t typed_count_ = 0;
    // Every key typed on a typing keycode up to this count has been read.
    uint64_t read_count_ = 0;
    std::vector<KeyCode> unstamped_;
    std::map<Window, Reader> readers_;
    // Windows that once did not answer a ping in time; they are not asked
    // again.
    std::set<Window> silent_;
    // Mappings changed that the focused window may not know yet.
    bool changed_ = false;
    // The window with the focus during this send, once needed.
    std::optional<Window> focus_;
    bool focus_answers_ping_ = false;
};

}  // namespace vox::platform
