// The keys the hook swallows beside another X client that grabbed some of
// their combinations first, as window managers do with their shortcuts
// (Openbox binds Alt+Esc and Alt+Space, other desktops Super combinations):
// every other combination must stay ours, and nothing we swallow may reach
// the focused application, here a terminal running cat that keeps every
// byte. And a swallowed key held on alone takes a dictated text's keys on
// X11, so the text waits for its release.
// GoogleTest first: Xlib's macros (None, Bool) break its headers.
// clang-format off
#include <gtest/gtest.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/keys/hook_state.h"
#include "core/keys/hotkey_thread.h"
#include "core/keys/text_insertion.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_input_injector.h"
#include "platform/linux/x11_key_hook.h"
#include "platform/linux/x11_key_state.h"
#include "platform/service.h"
#include "tests/keys/desktop/x_desktop.h"
#include "tests/keys/log_capture.h"

namespace vox {

static void PrintTo(const HookEvent& event, std::ostream* out) {
    static const char* const kinds[] = {"KeyDown", "KeyUp", "Cancel", "Captured"};
    *out << kinds[static_cast<int>(event.kind)] << (event.text.empty() ? "" : " " + event.text);
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Desktop : test::TestDesktop {
    platform::X11KeyHook hook;
    platform::X11KeyState key_state;
    platform::X11InputInjector injector;
    Receiver<HookEvent> events;

    Desktop() : TestDesktop("vox-grabs") {
        platform::install_service<platform::KeyHook>(&hook);
        platform::install_service<platform::KeyState>(&key_state);
        platform::install_service<platform::InputInjector>(&injector);
        auto [tx, rx] = make_channel<HookEvent>();
        events = std::move(rx);
        set_hotkeys("ctrl_left+super_left", "escape");
        start_hotkey(std::move(tx));
    }
};

Desktop* desktop = nullptr;

// Another client of the X server; its errors are its own.
class Client {
public:
    Client() : display_(platform::open_display().value()) {}
    Display* display() const { return display_.get(); }
    KeyCode keycode(KeySym symbol) const { return XKeysymToKeycode(display_.get(), symbol); }

    // Grabs the key in the given modifier states; false when some client
    // holds one of them already.
    bool grab(KeySym symbol, const std::vector<unsigned>& states) {
        platform::ErrorTrap trap(display_.get());
        for (unsigned state : states) {
            XGrabKey(display_.get(), keycode(symbol), state, DefaultRootWindow(display_.get()), False, GrabModeAsync,
                     GrabModeAsync);
        }
        return trap.sync() == 0;
    }

    // The presses its grabs brought it so far.
    int presses() {
        while (XPending(display_.get()) > 0) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            presses_ += event.type == KeyPress ? 1 : 0;
        }
        return presses_;
    }

private:
    platform::DisplayPtr display_;
    int presses_ = 0;
};

// Whether the key is grabbed in that state by some client (ours included).
bool grabbed(KeySym symbol, unsigned state) {
    Client probe;
    return !probe.grab(symbol, {state});
}

// A terminal running cat, focused: the bytes the focused application got.
class Terminal {
public:
    explicit Terminal(const fs::path& file) : file_(file) {
        pid_ = test::spawn({"env", "LC_ALL=C.UTF-8", "xterm", "-title", "vox-grabs-terminal", "-e", "sh", "-c",
                            "stty raw -echo; exec cat > " + file.string()});
        EXPECT_EQ(std::system("timeout 60 xdotool search --sync --onlyvisible --name '^vox-grabs-terminal$' "
                              "windowfocus --sync"),
                  0);
        EXPECT_TRUE(test::eventually([&] { return fs::exists(file_); }));
    }
    ~Terminal() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::string text() const { return test::read_file(file_); }
    bool shows(const std::string& text) const {
        return test::eventually([&] { return this->text() == text; });
    }

private:
    fs::path file_;
    pid_t pid_ = 0;
};

void xdotool(const std::string& arguments) { ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments; }

bool logged(const std::string& line) {
    return test::eventually([&] {
        const auto lines = test::logged_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
        text += ' ';
    }
    return text;
}

class X11Grabs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop = &test::the_desktop<Desktop>();
        ASSERT_FALSE(desktop->x_server.display.empty()) << "Xvfb did not start";
        ASSERT_TRUE(logged("Tastatur-Hook aktiv"));
    }
    void TearDown() override {
        set_recording_flag(false);
        set_hotkeys("ctrl_left+super_left", "escape");
    }

    std::optional<HookEvent> next_event() { return desktop->events.recv_for(10s); }
    fs::path file(const std::string& name) { return desktop->folder / (name + std::to_string(++files_)); }

    int files_ = 0;
};

constexpr unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

std::vector<unsigned> in_every_lock_state(unsigned state) {
    std::vector<unsigned> states;
    for (unsigned locks : kLocks) states.push_back(state | locks);
    return states;
}

// The cancel key beside another client's grab of some of its combinations:
// Esc cancels the recording and never reaches the terminal, while the
// other client keeps its own combination.
TEST_F(X11Grabs, TheCancelKeyStaysOursBesideAnotherClientsCombinations) {
    struct Case {
        const char* name;
        std::vector<unsigned> theirs;
        std::string their_keys;  // xdotool's keys for their combination
        std::string logged;
    };
    const Case cases[] = {
        {"Alt+Esc",
         {Mod1Mask},
         "alt+Escape",
         "Tastenkombination Alt+Esc (Feststelltaste aus, Num-Lock aus) ist von einem anderen Programm belegt"},
        {"Alt+Esc in every lock state, as Openbox binds it", in_every_lock_state(Mod1Mask), "alt+Escape",
         "Tastenkombination Alt+Esc ist von einem anderen Programm belegt"},
        {"Super+Esc",
         {Mod4Mask},
         "super+Escape",
         "Tastenkombination Win+Esc (Feststelltaste aus, Num-Lock aus) ist von einem anderen Programm belegt"},
        {"Esc with Num Lock on",
         {Mod2Mask},
         "Num_Lock Escape Num_Lock",
         "Tastenkombination Esc (Feststelltaste aus, Num-Lock an) ist von einem anderen Programm belegt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(file("cancel-"));
        Client other;
        ASSERT_TRUE(other.grab(XK_Escape, c.theirs));
        set_recording_flag(true);
        EXPECT_TRUE(logged(c.logged));
        EXPECT_TRUE(test::eventually([] { return grabbed(XK_Escape, 0); }));

        xdotool("key " + c.their_keys);
        EXPECT_TRUE(test::eventually([&] { return other.presses() == 1; }));
        // The hook saw it all the same.
        EXPECT_EQ(next_event(), HookEvent::cancel());

        xdotool("key Escape");
        EXPECT_EQ(next_event(), HookEvent::cancel());
        xdotool("key shift+Escape");
        EXPECT_EQ(next_event(), HookEvent::cancel());
        set_recording_flag(false);
        xdotool("type x");
        EXPECT_TRUE(terminal.shows("x")) << hex(terminal.text());
        EXPECT_EQ(other.presses(), 1);
    }
}

// The hotkey's key beside another client's grab of another combination of
// it: the hotkey's press is swallowed, their combination goes to them, and
// the key in a state the hotkey does not need reaches the terminal at once.
TEST_F(X11Grabs, TheHotkeysKeyStaysOursBesideAnotherClientsCombinations) {
    struct Case {
        const char* name;
        const char* hotkey;
        KeySym key;
        unsigned ours;  // a state our grab needs
        std::vector<unsigned> theirs;
        std::string hotkey_keys;
        std::string their_keys;
        std::string plain_keys;
        std::string plain_bytes;  // what those type in the terminal
    };
    const Case cases[] = {
        {"ctrl+space beside Alt+Space, as Openbox binds it", "ctrl+space", XK_space, ControlMask,
         in_every_lock_state(Mod1Mask), "ctrl+space", "alt+space", "space", " "},
        {"f9 beside Super+F9", "f9", XK_F9, 0, {Mod4Mask}, "F9", "super+F9", "shift+F9", "\x1b[20;2~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(file("hotkey-"));
        Client other;
        ASSERT_TRUE(other.grab(c.key, c.theirs));
        set_hotkeys(c.hotkey, "escape");
        EXPECT_TRUE(test::eventually([&] { return grabbed(c.key, c.ours); }));

        xdotool("key " + c.hotkey_keys);
        EXPECT_EQ(next_event(), HookEvent::key_down());
        EXPECT_EQ(next_event(), HookEvent::key_up());
        xdotool("key " + c.their_keys);
        EXPECT_TRUE(test::eventually([&] { return other.presses() == 1; }));
        xdotool("key " + c.plain_keys);
        xdotool("type x");
        EXPECT_TRUE(terminal.shows(c.plain_bytes + "x")) << hex(terminal.text());
        set_hotkeys("ctrl_left+super_left", "escape");
    }
}

// Keys the test holds down for as long as it likes: the server lets go of
// an XTest client's keys when it disconnects.
class HeldKeys {
public:
    void press(KeySym symbol, bool down) {
        XTestFakeKeyEvent(client_.display(), client_.keycode(symbol), down ? True : False, CurrentTime);
        XSync(client_.display(), False);
    }

private:
    Client client_;
};

// Ctrl goes up first and ends the hotkey; Space, whose press was
// swallowed, is still held and its grab takes every key. The server's
// keymap has it down all the while, so the dictated text waits for its
// release and then arrives whole.
TEST_F(X11Grabs, ATextWaitsForASwallowedKeyHeldOnAlone) {
    Terminal terminal(file("held-"));
    set_hotkeys("ctrl+space", "escape");
    ASSERT_TRUE(test::eventually([] { return grabbed(XK_space, ControlMask); }));
    HeldKeys keys;
    keys.press(XK_Control_L, true);
    keys.press(XK_space, true);
    EXPECT_EQ(next_event(), HookEvent::key_down());
    keys.press(XK_Control_L, false);
    EXPECT_EQ(next_event(), HookEvent::key_up());
    EXPECT_TRUE(desktop->key_state.is_down(0x20));

    std::atomic<bool> done{false};
    std::thread insertion([&] {
        EXPECT_TRUE(paste_text("abc", "type", false).ok());
        done = true;
    });
    EXPECT_FALSE(test::eventually([&] { return done.load(); }, 2s));
    keys.press(XK_space, false);
    insertion.join();
    EXPECT_TRUE(terminal.shows("abc")) << hex(terminal.text());
}

}  // namespace
}  // namespace vox
