// The program's keyboard layer on the Windows backends: the hotkey thread's
// hook, typing and pasting into a window of another thread, and the
// clipboard's content put back afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "core/keys/hook_state.h"
#include "core/keys/hotkey_thread.h"
#include "core/keys/injected_marker.h"
#include "core/keys/text_insertion.h"
#include "platform/service.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_clipboard.h"
#include "platform/windows/win32_input_injector.h"
#include "platform/windows/win32_key_hook.h"
#include "platform/windows/win32_key_state.h"
#include "tests/support/test_environment.h"

namespace vox {

namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// An edit field in a window of its own thread, focused: what reaches the
// focused application.
class SinkWindow {
public:
    SinkWindow() {
        std::promise<HWND> created;
        auto answer = created.get_future();
        thread_ = std::thread([this, &created] {
            thread_id_ = GetCurrentThreadId();
            HWND window = CreateWindowExW(0, L"STATIC", L"Voxtrellis-Test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                                          200, nullptr, nullptr, nullptr, nullptr);
            HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 400, 200, window,
                                        nullptr, nullptr, nullptr);
            SetForegroundWindow(window);
            SetFocus(edit);
            created.set_value(edit);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        });
        edit_ = answer.get();
    }
    ~SinkWindow() {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }

    std::string text() const {
        wchar_t buffer[1024] = {};
        SendMessageW(edit_, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
        return platform::utf8_from_wide(buffer);
    }
    void clear() const { SendMessageW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"")); }
    bool focused() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(0, &info) && info.hwndFocus == edit_;
    }

private:
    std::thread thread_;
    DWORD thread_id_ = 0;
    HWND edit_ = nullptr;
};

std::string log_in(const std::filesystem::path& data) {
    std::ifstream file(data / "voxtrellis.log", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The real backends and the hotkey thread, once for all tests, as the
// program runs them. The system hands an event past a hook whose thread
// does not answer in time, so the tests start once the hook answers: it logs
// a Shift press with the debug flag.
struct KeyboardLayer {
    platform::Win32KeyHook hook;
    platform::Win32KeyState key_state;
    platform::Win32InputInjector injector;
    platform::Win32Clipboard clipboard;
    Receiver<HookEvent> events;
    std::filesystem::path data;
    bool live = false;

    KeyboardLayer() {
        data = test_env::make_temp_folder("vox-keys-");
        test_env::set("VOXTRELLIS_DATA", data);
        // The timer's repair is logged with the debug flag only.
        test_env::set("VOXTRELLIS_DEBUG", "1");
        platform::install_service<platform::KeyHook>(&hook);
        platform::install_service<platform::KeyState>(&key_state);
        platform::install_service<platform::InputInjector>(&injector);
        platform::install_service<platform::Clipboard>(&clipboard);
        auto [tx, rx] = make_channel<HookEvent>();
        events = std::move(rx);
        set_hotkeys("ctrl_left+space", "escape");
        start_hotkey(std::move(tx));
        live = eventually(
            [this] {
                (void)injector.send({{VK_LSHIFT, 0, 0, 0}, {VK_LSHIFT, 0, platform::kInputKeyUp, 0}});
                return eventually([this] { return log_in(data).find("Taste 0xa0 runter") != std::string::npos; }, 1s);
            },
            60s);
    }
};

KeyboardLayer& layer() {
    static KeyboardLayer* layer = new KeyboardLayer;
    return *layer;
}

class WindowsKeyboard : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(layer().live) << "the hook never answered";
        ASSERT_TRUE(eventually([] { return sink().focused(); })) << "the test window has no focus";
        sink().clear();
        while (layer().events.try_recv()) {
        }
    }

    static SinkWindow& sink() {
        static SinkWindow* window = new SinkWindow;
        return *window;
    }

    // Keys as the user types them: no marker.
    static void user_keys(std::initializer_list<std::pair<uint16_t, bool>> keys) {
        for (auto [vk, down] : keys) {
            ASSERT_TRUE(layer().injector.send({{vk, 0, down ? 0u : platform::kInputKeyUp, 0}}).ok());
        }
    }

    static std::optional<HookEvent> next_event() { return layer().events.recv_for(20s); }

    // Input is handled in order: once a key of our own sent now is down,
    // everything sent before it has been dealt with.
    static void settle() {
        const platform::KeyInput marker_key{VK_F13, 0, 0, kInjectedMarker};
        ASSERT_TRUE(layer().injector.send({marker_key}).ok());
        ASSERT_TRUE(eventually([] { return layer().key_state.is_down(VK_F13); }));
        ASSERT_TRUE(layer().injector.send({{VK_F13, 0, platform::kInputKeyUp, kInjectedMarker}}).ok());
        ASSERT_TRUE(eventually([] { return !layer().key_state.is_down(VK_F13); }));
    }
};

TEST_F(WindowsKeyboard, TheHotkeySwallowsItsKeyAndLetsCtrlPass) {
    user_keys({{VK_LCONTROL, true}, {VK_SPACE, true}});
    auto down = next_event();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->kind, HookEvent::Kind::KeyDown);
    settle();
    EXPECT_FALSE(layer().key_state.is_down(VK_SPACE));
    EXPECT_TRUE(layer().key_state.is_down(VK_LCONTROL));
    user_keys({{VK_SPACE, false}, {VK_LCONTROL, false}});
    auto up = next_event();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->kind, HookEvent::Kind::KeyUp);
    settle();
    EXPECT_FALSE(layer().key_state.is_down(VK_LCONTROL));
    // A plain space afterwards reaches the window.
    user_keys({{VK_SPACE, true}, {VK_SPACE, false}});
    EXPECT_TRUE(eventually([] { return sink().text() == " "; })) << sink().text();
}

// A second hook on a thread of its own that notes every event, the
// program's own injected ones included. It sits in front of the program's
// hook, so every key reaches the program's hook through it: keys are sent
// only once its loop runs (the system hands a key past a hook whose thread
// does not answer in time).
class KeyObserver {
public:
    KeyObserver() {
        auto running = running_.get_future();
        thread_ = std::thread([this] {
            const bool ok = hook_
                                .install([this](const platform::KeyEvent& event) {
                                    std::lock_guard lock(mutex_);
                                    seen_.push_back(event);
                                    return false;
                                })
                                .ok();
            if (!ok) {
                running_.set_value(false);
                return;
            }
            bool ticked = false;
            hook_.run_loop(20ms, [this, &ticked] {
                if (!std::exchange(ticked, true)) running_.set_value(true);
            });
        });
        EXPECT_TRUE(running.get());
    }
    ~KeyObserver() {
        hook_.quit();
        thread_.join();
    }

    bool saw(uint32_t vk, bool down, uint64_t extra_info) {
        std::lock_guard lock(mutex_);
        return std::any_of(seen_.begin(), seen_.end(), [&](const platform::KeyEvent& event) {
            return event.vk == vk && event.down == down && event.extra_info == extra_info;
        });
    }

private:
    platform::Win32KeyHook hook_;
    std::promise<bool> running_;
    std::mutex mutex_;
    std::vector<platform::KeyEvent> seen_;
    std::thread thread_;
};

// With a Win key in the hotkey, the program taps the unassigned key 0xE8
// (so that a lone Win release opens no start menu), marked as its own.
TEST_F(WindowsKeyboard, AWinKeyHotkeyTapsTheDummyKey) {
    KeyObserver observer;
    set_hotkeys("ctrl_left+super_left", "escape");
    user_keys({{VK_LCONTROL, true}, {VK_LWIN, true}});
    auto down = next_event();
    user_keys({{VK_LWIN, false}, {VK_LCONTROL, false}});
    auto up = next_event();
    set_hotkeys("ctrl_left+space", "escape");
    ASSERT_TRUE(down && up) << log_in(layer().data);
    EXPECT_EQ(down->kind, HookEvent::Kind::KeyDown);
    EXPECT_EQ(up->kind, HookEvent::Kind::KeyUp);
    EXPECT_TRUE(eventually([&] { return observer.saw(0xE8, true, kInjectedMarker); }));
    EXPECT_TRUE(eventually([&] { return observer.saw(0xE8, false, kInjectedMarker); }));
    EXPECT_TRUE(observer.saw(VK_LWIN, true, 0));
}

// Every 5 seconds with nothing held the hook is installed anew and the old
// one removed; the new one works.
std::string log_text() { return log_in(layer().data); }

TEST_F(WindowsKeyboard, TheTimerReplacesTheHookAndTheNewOneWorks) {
    EXPECT_TRUE(eventually([] { return log_text().find("Hook neu gesetzt") != std::string::npos; }, 60s)) << log_text();
    EXPECT_EQ(log_text().find("Hook war von Windows entfernt worden"), std::string::npos);
    user_keys({{VK_LCONTROL, true}, {VK_SPACE, true}, {VK_SPACE, false}, {VK_LCONTROL, false}});
    auto down = next_event();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->kind, HookEvent::Kind::KeyDown);
    auto up = next_event();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->kind, HookEvent::Kind::KeyUp);
}

// Key-ups the hook never sees, as after Windows dropped it: sent with our
// marker, they reach the system but pass the hook untouched. The timer
// finds the hotkey's keys up and ends it, and the hook works on.
TEST_F(WindowsKeyboard, TheTimerEndsAHotkeyWhoseReleaseTheHookMissed) {
    user_keys({{VK_LCONTROL, true}, {VK_SPACE, true}});
    auto down = next_event();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->kind, HookEvent::Kind::KeyDown);
    ASSERT_TRUE(layer().injector
                    .send({{VK_SPACE, 0, platform::kInputKeyUp, kInjectedMarker},
                           {VK_LCONTROL, 0, platform::kInputKeyUp, kInjectedMarker}})
                    .ok());
    auto up = next_event();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->kind, HookEvent::Kind::KeyUp);
    EXPECT_TRUE(eventually([] {
        return log_text().find("Kürzel losgelassen (vom Takt bemerkt, der Hook hat es nicht gesehen)") !=
               std::string::npos;
    }));
    user_keys({{VK_LCONTROL, true}, {VK_SPACE, true}, {VK_SPACE, false}, {VK_LCONTROL, false}});
    auto again = next_event();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, HookEvent::Kind::KeyDown);
    auto released = next_event();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->kind, HookEvent::Kind::KeyUp);
}

TEST_F(WindowsKeyboard, TypedTextReachesTheWindowUnseenByTheHook) {
    // Surrogate pairs and line breaks too; the edit field ends its lines
    // with CR LF.
    ASSERT_TRUE(paste_text("Grüße 🎤\nZeile", "type", true));
    EXPECT_TRUE(eventually([] { return sink().text() == "Grüße 🎤\r\nZeile"; })) << sink().text();
    EXPECT_FALSE(layer().events.try_recv());
}

// Counts the windows of this thread that own the clipboard as they are
// destroyed: the clipboard backend writes through a window of its own,
// made for the one operation.
class ClipboardOwnerWatch {
public:
    ClipboardOwnerWatch() : hook_(SetWindowsHookExW(WH_CBT, on_cbt, nullptr, GetCurrentThreadId())) {
        EXPECT_NE(hook_, nullptr);
        watch_ = this;
    }
    ~ClipboardOwnerWatch() {
        UnhookWindowsHookEx(hook_);
        watch_ = nullptr;
    }
    ClipboardOwnerWatch(const ClipboardOwnerWatch&) = delete;
    ClipboardOwnerWatch& operator=(const ClipboardOwnerWatch&) = delete;
    int owners_destroyed() const { return owners_destroyed_; }

private:
    static LRESULT CALLBACK on_cbt(int code, WPARAM window, LPARAM data) {
        if (code == HCBT_DESTROYWND && watch_ && GetClipboardOwner() == reinterpret_cast<HWND>(window)) {
            ++watch_->owners_destroyed_;
        }
        return CallNextHookEx(nullptr, code, window, data);
    }

    static inline ClipboardOwnerWatch* watch_ = nullptr;
    HHOOK hook_;
    int owners_destroyed_ = 0;
};

TEST_F(WindowsKeyboard, PastedTextReachesTheWindowAndTheOldTextIsBack) {
    ASSERT_TRUE(layer().clipboard.write_text("vorher"));
    ClipboardOwnerWatch watch;
    ASSERT_TRUE(paste_text("Diktat über Windows", "ctrl_v", true));
    EXPECT_TRUE(eventually([] { return sink().text() == "Diktat über Windows"; })) << sink().text();
    EXPECT_EQ(layer().clipboard.read_text().value(), "vorher");
    // The dictated text and the old one, each written by our own window.
    EXPECT_EQ(watch.owners_destroyed(), 2);
}

TEST_F(WindowsKeyboard, AnImageOnTheClipboardIsBackAfterThePaste) {
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 16, 0x7F);
    BITMAPINFOHEADER header{sizeof header, 2, 2, 1, 32, BI_RGB, 16, 0, 0, 0, 0};
    std::memcpy(dib.data(), &header, sizeof header);
    ASSERT_TRUE(layer().clipboard.write_image({platform::kDibFormat, dib}));
    ClipboardOwnerWatch watch;
    ASSERT_TRUE(paste_text("Bildersatz", "ctrl_v", true));
    EXPECT_TRUE(eventually([] { return sink().text() == "Bildersatz"; })) << sink().text();
    auto image = layer().clipboard.read_image();
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->format, platform::kDibFormat);
    image->bytes.resize(dib.size());
    EXPECT_EQ(image->bytes, dib);
    EXPECT_FALSE(layer().clipboard.read_text());
    EXPECT_EQ(watch.owners_destroyed(), 2);
}

TEST_F(WindowsKeyboard, WithoutRestoreTheDictatedTextStays) {
    ASSERT_TRUE(layer().clipboard.write_text("vorher"));
    ASSERT_TRUE(paste_text("bleibt", "ctrl_v", false));
    EXPECT_TRUE(eventually([] { return sink().text() == "bleibt"; })) << sink().text();
    EXPECT_EQ(layer().clipboard.read_text().value(), "bleibt");
}

}  // namespace
}  // namespace vox
