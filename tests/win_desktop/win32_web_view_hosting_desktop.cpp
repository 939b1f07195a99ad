// How the desktop host hosts WebView2, seen through what the stand-in web
// view library's controllers were asked (wine has no WebView2 runtime): the
// colour under each page and the data folder, the page following its window
// (focus, moves, visibility), an end asked for while a view is being made,
// and what the user gets when no page can be shown.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/win32_desktop_host.h"
#include "tests/win_desktop/host_test_support.h"
#include "tests/win_desktop/web_view_stand_in/stand_in_library.h"

namespace vox {
namespace {

// The view put into the window, among the ones asked for since `before`.
std::optional<StandInView> view_in(HWND window, std::size_t before) {
    for (const StandInView& view : stand_in_views_since(before)) {
        if (view.parent == window) return view;
    }
    return std::nullopt;
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// Runs the thread's messages until the condition holds (or a minute passed,
// which only a broken host takes).
void pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    MSG message;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        } else {
            Sleep(5);
        }
    }
}

TEST(WebViewHosting, EachPageStartsOnItsWindowsColourWithItsDataInTheProgramsOwnFolder) {
    const std::size_t before = stand_in_views().size();
    platform::Win32DesktopHost host(stand_in_folder());
    HWND main = nullptr, overlay = nullptr;
    EXPECT_EQ(run_host(host,
                       [&] {
                           main = handle_of(host, "main");
                           overlay = handle_of(host, "overlay");
                       }),
              0);
    const auto main_view = view_in(main, before), overlay_view = view_in(overlay, before);
    ASSERT_TRUE(main_view && overlay_view);

    // The very folder the uninstaller removes, for both views.
    wchar_t expected[MAX_PATH] = {};
    ASSERT_GT(ExpandEnvironmentStringsW(L"%LOCALAPPDATA%\\Voxtrellis\\WebView2", expected, MAX_PATH), 0u);
    ASSERT_EQ(std::wstring(expected).find(L'%'), std::wstring::npos) << "no LOCALAPPDATA";
    for (const StandInView& view : {*main_view, *overlay_view}) {
        EXPECT_EQ(std::wstring(view.data_folder), expected);
    }
    EXPECT_TRUE(std::filesystem::is_directory(expected));

    // The overlay is transparent from its first frame and stays so; the main
    // page lies on the window's dark colour, never on WebView2's white.
    EXPECT_EQ(std::wstring(overlay_view->background_variable), L"0");
    EXPECT_EQ(std::wstring(main_view->background_variable), L"");
    EXPECT_EQ(variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR"), L"") << "left set for views made later";
    ASSERT_GE(overlay_view->backgrounds, 1);
    ASSERT_GE(main_view->backgrounds, 1);
    EXPECT_EQ(overlay_view->background[0], 0) << "alpha";
    const BYTE dark[4] = {0xFF, 0x14, 0x16, 0x1B};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(main_view->background[i], dark[i]) << i;

    // Both windows start hidden, so do their pages, whatever the library
    // set when it made them.
    EXPECT_EQ(main_view->visible, 0);
    EXPECT_EQ(overlay_view->visible, 0);
}

TEST(WebViewHosting, ThePageFollowsItsWindowIntoFocusVisibilityAndNewPlaces) {
    const std::size_t before = stand_in_views().size();
    platform::Win32DesktopHost host(stand_in_folder());
    EXPECT_EQ(run_host(host,
                       [&] {
                           HWND main = handle_of(host, "main"), overlay = handle_of(host, "overlay");
                           auto main_now = [&] { return *view_in(main, before); };
                           auto overlay_now = [&] { return *view_in(overlay, before); };
                           ASSERT_TRUE(view_in(main, before) && view_in(overlay, before));

                           constexpr int any = -1;
                           struct Step {
                               const char* what;
                               std::function<void()> act;
                               int focus_moves_added;  // any: the system may activate on its own
                               bool moved;
                               int visible;
                           };
                           auto move_by = [&](int offset) {
                               RECT at{};
                               GetWindowRect(main, &at);
                               SetWindowPos(main, nullptr, at.left + offset, at.top + offset, 0, 0,
                                            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                           };
                           const Step steps[] = {
                               {"shown", [&] { (void)host.show("main"); }, any, false, 1},
                               {"activated", [&] { SendMessageW(main, WM_ACTIVATE, WA_ACTIVE, 0); }, 1, false, 1},
                               {"clicked", [&] { SendMessageW(main, WM_ACTIVATE, WA_CLICKACTIVE, 0); }, 1, false, 1},
                               {"deactivated", [&] { SendMessageW(main, WM_ACTIVATE, WA_INACTIVE, 0); }, 0, false, 1},
                               {"moved", [&] { move_by(10); }, 0, true, 1},
                               {"moved back", [&] { move_by(-10); }, 0, true, 1},
                               {"minimized", [&] { ShowWindow(main, SW_MINIMIZE); }, any, false, 0},
                               {"restored", [&] { (void)host.unminimize("main"); }, any, false, 1},
                               {"hidden", [&] { (void)host.hide("main"); }, any, false, 0},
                           };
                           for (const Step& step : steps) {
                               const StandInView was = main_now();
                               step.act();
                               const StandInView now = main_now();
                               if (step.focus_moves_added != any) {
                                   EXPECT_EQ(now.focus_moves - was.focus_moves, step.focus_moves_added) << step.what;
                               }
                               if (step.moved) {
                                   EXPECT_GT(now.position_notices, was.position_notices) << step.what;
                               }
                               EXPECT_EQ(now.visible, step.visible) << step.what;
                           }

                           // The overlay appears without taking the focus, as
                           // the core shows it from any thread.
                           const auto overlay_handle = reinterpret_cast<platform::WindowHandle>(overlay);
                           host.show_topmost_no_activate(overlay_handle);
                           pump_until([&] { return overlay_now().visible == 1; });
                           EXPECT_EQ(overlay_now().visible, 1);
                           EXPECT_TRUE(IsWindowVisible(overlay));
                           EXPECT_EQ(overlay_now().focus_moves, 0);
                           host.hide_window(overlay_handle);
                           pump_until([&] { return overlay_now().visible == 0; });
                           EXPECT_EQ(overlay_now().visible, 0);
                       }),
              0);
}

// The web view library waits for WebView2 in a message loop of its own,
// which ends at a quit message and keeps it: an end asked for then (a close
// from outside, the end of the session) must still end the program.
TEST(WebViewHosting, AnEndAskedForWhileAViewIsMadeEndsTheProgram) {
    const std::size_t before = stand_in_views().size();
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, hung = false, set_up = false;
    int code = -1;
    std::optional<std::string> missing;
    std::vector<platform::RunEvent> events;
    std::atomic<DWORD> program_thread{0};
    std::thread program([&] {
        program_thread = GetCurrentThreadId();
        platform::Win32DesktopHost host(stand_in_folder());
        platform::HostHandlers handlers;
        handlers.setup = [&] {
            set_up = true;
            return Result<void>();
        };
        handlers.run_event = [&](const platform::RunEvent& event) { events.push_back(event); };
        EXPECT_TRUE(host.build(test_context(), handlers).ok());
        // Waits in the queue until the library runs it.
        host.request_exit(5);
        code = host.run();
        missing = host.pages_missing();
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, std::chrono::minutes(1), [&] { return done; })) {
            hung = true;
            PostThreadMessageW(program_thread, WM_QUIT, 0, 0);
        }
    }
    program.join();

    EXPECT_FALSE(hung) << "the program went on after the end was asked for";
    const auto views = stand_in_views_since(before);
    ASSERT_FALSE(views.empty());
    EXPECT_TRUE(views.front().quit_taken) << "the library's loop never saw the end";
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(set_up);
    EXPECT_EQ(missing, std::nullopt) << "an end is no missing WebView2";
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, platform::RunEvent::Kind::exit_requested);
    EXPECT_EQ(events[0].code, std::optional<int>(5));
    EXPECT_EQ(events[1].kind, platform::RunEvent::Kind::exit);
}

// Without pages no window is ever shown, not even when asked to; the user is
// told why at the start and again when opening the main window later, with
// one notice at a time. A notice nobody asked for (a start that opens no
// window, as at log-on) says so, for the box to leave the focus alone.
TEST(WebViewHosting, WithoutPagesNoWindowShowsAndTheUserIsToldWhy) {
    const std::wstring nowhere = stand_in_folder() + L"nowhere\\";
    struct Case {
        const char* what;
        std::wstring folder;
        bool refuse;
        bool main_at_start;
        std::vector<std::string> told;
        std::vector<bool> asked;
    } cases[] = {
        {"no WebView2 runtime",
         stand_in_folder(),
         true,
         true,
         {"vermutlich fehlt die WebView2-Laufzeit von Microsoft",
          "https://developer.microsoft.com/de-de/microsoft-edge/webview2/", "Starte Voxtrellis danach neu."},
         {true, true}},
        {"no web view library",
         nowhere,
         false,
         true,
         {"libwebview.dll kann nicht geladen werden", "Installiere Voxtrellis neu."},
         {true, true}},
        {"no WebView2 runtime, started hidden",
         stand_in_folder(),
         true,
         false,
         {"vermutlich fehlt die WebView2-Laufzeit von Microsoft"},
         {false, true}},
    };
    for (const Case& c : cases) {
        stand_in_refuse_views(c.refuse);
        std::vector<std::string> notices;
        std::vector<bool> asked;
        HWND main = nullptr, overlay = nullptr;
        platform::Win32DesktopHost* running = nullptr;
        platform::Win32DesktopHost host(c.folder, [&](const std::string& text, bool was_asked) {
            notices.push_back(text);
            asked.push_back(was_asked);
            // Asked again while the notice is open: no second one.
            (void)running->show("main");
            if (notices.size() == 1) {
                // The tray's left click, once this notice is answered.
                PostMessageW(host_window_of_this_thread(), platform::win32::HostWindow::tray_message, 1, WM_LBUTTONUP);
            } else {
                running->request_exit(0);
            }
        });
        running = &host;
        platform::HostHandlers handlers;
        handlers.tray_left_click = [&] {
            EXPECT_FALSE(host.show("main").ok());
            EXPECT_FALSE(host.unminimize("main").ok());
            EXPECT_FALSE(host.focus("main").ok());
        };
        handlers.setup = [&] {
            main = handle_of(host, "main");
            overlay = handle_of(host, "overlay");
            if (c.main_at_start) {
                EXPECT_FALSE(host.show("main").ok()) << c.what;
            }
            host.show_topmost_no_activate(reinterpret_cast<platform::WindowHandle>(overlay));
            return Result<void>();
        };
        ASSERT_TRUE(host.build(test_context(), handlers).ok());
        EXPECT_EQ(host.run(), 0);
        stand_in_refuse_views(false);

        EXPECT_FALSE(IsWindowVisible(main)) << c.what;
        EXPECT_FALSE(IsWindowVisible(overlay)) << c.what;
        ASSERT_EQ(notices.size(), 2u) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
        for (const std::string& notice : notices) {
            EXPECT_EQ(notice.rfind("Voxtrellis kann seine Fenster nicht zeigen: ", 0), 0u) << notice;
            for (const std::string& part : c.told) EXPECT_NE(notice.find(part), std::string::npos) << notice;
            EXPECT_NE(notice.find("Tastenkürzel, Aufnahme und Einfügen laufen weiter."), std::string::npos) << notice;
        }
    }
}

}  // namespace
}  // namespace vox
