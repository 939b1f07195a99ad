// The keyboard layer on a real X server: a private Xvfb, xdotool as the
// user, xclip as another application and a tiny X client that shows what
// reaches the focused window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/app/phase_markers.h"
#include "core/keys/hook_state.h"
#include "core/keys/hotkey_thread.h"
#include "core/keys/text_insertion.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_input_injector.h"
#include "platform/linux/x11_key_hook.h"
#include "platform/linux/x11_key_state.h"
#include "platform/service.h"
#include "tests/keys/desktop/x_desktop.h"
#include "tests/keys/log_capture.h"

namespace vox {

void PrintTo(const HookEvent& event, std::ostream* out) {
    static const char* const kinds[] = {"KeyDown", "KeyUp", "Cancel", "Captured"};
    *out << kinds[static_cast<int>(event.kind)] << (event.text.empty() ? "" : " " + event.text);
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::capture;
using test::eventually;
using test::read_file;
using test::spawn;

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// One X server, one set of real backends and one hook thread for all tests.
struct Desktop : test::TestDesktop {
    platform::X11KeyHook hook;
    platform::X11KeyState key_state;
    platform::X11InputInjector injector;
    platform::X11Clipboard clipboard;
    Receiver<HookEvent> events;

    Desktop() : TestDesktop("vox-keys") {
        platform::install_service<platform::KeyHook>(&hook);
        platform::install_service<platform::KeyState>(&key_state);
        platform::install_service<platform::InputInjector>(&injector);
        platform::install_service<platform::Clipboard>(&clipboard);
        auto [tx, rx] = make_channel<HookEvent>();
        events = std::move(rx);
        set_hotkeys("ctrl_left+super_left", "escape");
        start_hotkey(std::move(tx));
    }
};

Desktop* desktop = nullptr;

class X11Keys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop = &test::the_desktop<Desktop>();
        ASSERT_FALSE(desktop->x_server.display.empty()) << "Xvfb did not start";
        ASSERT_TRUE(eventually([] {
            const auto lines = test::logged_lines();
            return std::find(lines.begin(), lines.end(), "Tastatur-Hook aktiv") != lines.end();
        }));
    }

    void SetUp() override {
        set_recording_flag(false);
        while (desktop->events.try_recv()) {
        }
    }

    void TearDown() override {
        if (sink_pid_) {
            kill(sink_pid_, SIGTERM);
            waitpid(sink_pid_, nullptr, 0);
        }
        cancel_capture();
        set_recording_flag(false);
        set_hotkeys("ctrl_left+super_left", "escape");
    }

    // Starts the window that shows what the focused application receives.
    void open_sink() {
        sink_file_ = desktop->folder / ("sink-" + std::to_string(++sinks_));
        sink_pid_ = spawn({X_TEXT_SINK, sink_file_.string()});
        ASSERT_NE(sink_pid_, 0);
        ASSERT_TRUE(eventually([&] { return fs::exists(sink_file_); }));
    }

    std::string sink_text() { return read_file(sink_file_); }

    bool sink_shows(const std::string& text) {
        return eventually([&] { return sink_text() == text; });
    }

    std::optional<HookEvent> next_event() { return desktop->events.recv_for(10s); }

    void expect_no_event() {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(desktop->events.try_recv(), std::nullopt);
    }

    // xclip serves from a child process that may still be starting.
    static bool clipboard_shows(const std::string& text) {
        return eventually([&] {
            auto current = desktop->clipboard.read_text();
            return current.ok() && *current == text;
        });
    }

    static void xdotool(const std::string& arguments) { run("xdotool " + arguments); }

    pid_t sink_pid_ = 0;
    fs::path sink_file_;
    static inline int sinks_ = 0;
};

TEST_F(X11Keys, HotkeyPressedAndReleased) {
    xdotool("keydown Control_L keydown Super_L");
    EXPECT_EQ(next_event(), HookEvent::key_down());
    xdotool("keyup Super_L keyup Control_L");
    EXPECT_EQ(next_event(), HookEvent::key_up());
    EXPECT_TRUE(eventually([] {
        const auto lines = test::logged_lines();
        return std::find(lines.begin(), lines.end(), "Kürzel losgelassen (super_left)") != lines.end();
    }));
    expect_no_event();
}

TEST_F(X11Keys, HotkeyKeyIsSwallowedOtherPressesReachTheWindow) {
    set_hotkeys("ctrl+space", "escape");
    open_sink();
    xdotool("key space");
    ASSERT_TRUE(sink_shows(" "));
    xdotool("keydown Control_L key space keyup Control_L");
    EXPECT_EQ(next_event(), HookEvent::key_down());
    EXPECT_EQ(next_event(), HookEvent::key_up());
    xdotool("type x");
    EXPECT_TRUE(sink_shows(" x"));
}

TEST_F(X11Keys, CancelKeyOnlyDuringRecording) {
    set_hotkeys("ctrl_left+super_left", "q");
    open_sink();
    set_recording_flag(true);
    xdotool("key q");
    EXPECT_EQ(next_event(), HookEvent::cancel());
    xdotool("type w");
    ASSERT_TRUE(sink_shows("w"));
    set_recording_flag(false);
    xdotool("key q");
    EXPECT_TRUE(sink_shows("wq"));
    expect_no_event();
}

TEST_F(X11Keys, CaptureTakesTheKeysFromTheWindow) {
    open_sink();
    begin_capture();
    xdotool("keydown a keydown Control_L keyup a keyup Control_L");
    EXPECT_EQ(next_event(), HookEvent::captured("ctrl_left+a"));
    xdotool("type b");
    EXPECT_TRUE(sink_shows("b"));
}

TEST_F(X11Keys, GermanLayoutKeysHaveTheirNames) {
    run("setxkbmap -display " + desktop->x_server.display + " de");
    const std::vector<std::pair<std::string, std::string>> keys{{"ssharp", "vk_db"},
                                                                {"plus", "plus"},
                                                                {"numbersign", "hash"},
                                                                {"less", "less"},
                                                                {"odiaeresis", "vk_c0"},
                                                                {"adiaeresis", "vk_de"},
                                                                {"udiaeresis", "vk_ba"},
                                                                {"minus", "minus"},
                                                                {"ISO_Level3_Shift", "alt_right"},
                                                                {"y", "y"}};
    for (const auto& [symbol, name] : keys) {
        begin_capture();
        std::this_thread::sleep_for(50ms);
        xdotool("key " + symbol);
        EXPECT_EQ(next_event(), HookEvent::captured(name)) << symbol;
    }
    run("setxkbmap -display " + desktop->x_server.display + " us");
}

TEST_F(X11Keys, TypedTextReachesTheWindowUnseenByTheHook) {
    set_hotkeys("ctrl+v", "escape");
    open_sink();
    const std::string text = "Grüße, 😀 ok\r\nZeile – zwei";
    ASSERT_TRUE(paste_text(text, "type", true).ok());
    EXPECT_TRUE(sink_shows("Grüße, 😀 ok\nZeile – zwei")) << sink_text();
    expect_no_event();
}

TEST_F(X11Keys, PastedTextReachesTheWindowAndTheClipboardIsRestored) {
    set_hotkeys("ctrl+v", "escape");
    open_sink();
    run("printf 'vorher ä' | xclip -selection clipboard -i");
    ASSERT_TRUE(clipboard_shows("vorher ä"));
    ASSERT_TRUE(paste_text("Diktat über X", "ctrl_v", true).ok());
    EXPECT_TRUE(sink_shows("Diktat über X")) << sink_text();
    EXPECT_EQ(capture("xclip -selection clipboard -o"), "vorher ä");
    expect_no_event();
}

TEST_F(X11Keys, AnImageOnTheClipboardIsRestored) {
    open_sink();
    const fs::path image = desktop->folder / "bild.png";
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7);
    std::ofstream(image, std::ios::binary) << bytes;
    run("xclip -selection clipboard -t image/png -i " + image.string());
    ASSERT_TRUE(eventually([] { return desktop->clipboard.read_image().ok(); }));
    auto saved = desktop->clipboard.read_image();
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->format, "image/png");
    EXPECT_EQ(saved->bytes.size(), bytes.size());
    ASSERT_TRUE(paste_text("Bildersatz", "ctrl_v", true).ok());
    EXPECT_TRUE(sink_shows("Bildersatz"));
    const std::string restored = capture("xclip -selection clipboard -t image/png -o");
    EXPECT_EQ(restored.size(), bytes.size());
    EXPECT_TRUE(restored == bytes);
}

TEST_F(X11Keys, WithoutRestoreTheDictatedTextStays) {
    run("printf 'vorher' | xclip -selection clipboard -i");
    ASSERT_TRUE(clipboard_shows("vorher"));
    ASSERT_TRUE(set_clipboard_text("kopiert €").ok());
    EXPECT_EQ(capture("xclip -selection clipboard -o"), "kopiert €");
    auto read = desktop->clipboard.read_text();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "kopiert €");
}

TEST_F(X11Keys, AtTheEndAClipboardManagerKeepsWhatWeOwn) {
    ASSERT_TRUE(set_clipboard_text("ohne Verwalter").ok());
    EXPECT_FALSE(desktop->clipboard.hand_over_to_manager(2s)) << "no manager runs yet";

    const fs::path saved = desktop->folder / "manager-copy";
    const pid_t manager = spawn({X_CLIPBOARD_MANAGER, saved.string()});
    ASSERT_NE(manager, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(saved.string() + ".ready"); }));
    ASSERT_TRUE(set_clipboard_text("bleibt erhalten ä").ok());
    EXPECT_TRUE(desktop->clipboard.hand_over_to_manager(30s));
    EXPECT_EQ(read_file(saved), "bleibt erhalten ä");
    waitpid(manager, nullptr, 0);
}

// A terminal running cat and a GTK text field take the default hotkey's
// taps: the dummy key that keeps the Win key from acting alone must type
// nothing, with Ctrl held (which turns a blank into a NUL byte), after text
// was typed through spare keycodes, and while other typing tools hold every
// spare keycode. The GTK field also shows that each tap still happened.
TEST_F(X11Keys, TheDummyTapTypesNothing) {
    const auto tap_hotkey = [this] {
        xdotool("keydown Control_L keydown Super_L");
        EXPECT_EQ(next_event(), HookEvent::key_down());
        // The dummy key goes out after the key-down event; the keys stay
        // held until it has.
        EXPECT_TRUE(eventually([] { return phase_markers().get(PhaseMarker::hook) != 1; }));
        xdotool("keyup Super_L keyup Control_L");
        EXPECT_EQ(next_event(), HookEvent::key_up());
    };
    struct Target {
        std::string title;
        fs::path file;
        std::vector<std::string> command;
    };
    const fs::path terminal = desktop->folder / "terminal";
    const fs::path field = desktop->folder / "field";
    const std::vector<Target> targets{{"vox-terminal",
                                       terminal,
                                       {"env", "LC_ALL=C.UTF-8", "xterm", "-title", "vox-terminal", "-e", "sh", "-c",
                                        "stty raw -echo; exec cat > " + terminal.string()}},
                                      {"gtk_text_field", field, {GTK_TEXT_FIELD, field.string()}}};
    for (const auto& [title, file, command] : targets) {
        SCOPED_TRACE(title);
        const pid_t pid = spawn(command);
        ASSERT_NE(pid, 0);
        run("xdotool search --sync --onlyvisible --name '^" + title + "$' windowfocus --sync");
        ASSERT_TRUE(eventually([&] { return fs::exists(file); }));
        tap_hotkey();
        ASSERT_TRUE(paste_text("ab c", "type", true).ok());
        EXPECT_TRUE(eventually([&] { return read_file(file) == "ab c"; })) << read_file(file);
        tap_hotkey();
        {
            test::ScratchKeycodesTaken taken;
            ASSERT_GT(taken.count(), 0u);
            tap_hotkey();
        }
        xdotool("type d");
        EXPECT_TRUE(eventually([&] { return read_file(file) == "ab cd"; })) << read_file(file);
        if (file == field) {
            std::istringstream keys(read_file(file.string() + ".keys"));
            int taps = 0;
            std::string keycode, name;
            while (keys >> keycode >> name) taps += name == "none" ? 1 : 0;
            EXPECT_EQ(taps, 3);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

TEST_F(X11Keys, KeyStateFollowsTheServer) {
    // The server releases the keys of an XTest client that disconnects, so
    // the key is held by one xdotool run that waits in between.
    const pid_t holder = spawn({"xdotool", "keydown", "62", "sleep", "2", "keyup", "62"});
    ASSERT_NE(holder, 0);
    EXPECT_TRUE(eventually([] { return desktop->key_state.is_down(0xA1); }));
    EXPECT_TRUE(desktop->key_state.is_down(0x10));
    EXPECT_FALSE(desktop->key_state.is_down(0xA0));
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(eventually([] { return !desktop->key_state.is_down(0x10); }));
}

}  // namespace
}  // namespace vox
