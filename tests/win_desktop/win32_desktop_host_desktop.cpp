// The Windows desktop host in this process, on the display wine draws to,
// with a stand-in for the web view library: the windows of the real
// configuration with their sizes, styles and titles, closing, the tray icon,
// the single-instance hand-over, work from other threads, the reason given
// without a web view, and views made in the COM apartment they need.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "core/app/tray_icon.h"
#include "core/shell/app_config.h"
#include "platform/windows/win32_desktop_host.h"
#include "platform/windows/win32_dpi.h"
#include "tests/win_desktop/host_test_support.h"
#include "tests/win_desktop/web_view_stand_in/stand_in_library.h"

namespace vox {
namespace {

std::wstring title_of(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

SIZE client_size(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LONG_PTR style_of(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }
LONG_PTR ex_style_of(HWND window) { return GetWindowLongPtrW(window, GWL_EXSTYLE); }

class Win32DesktopHostTest : public ::testing::Test {
protected:
    HWND handle(const std::string& label) {
        HWND found = handle_of(host, label);
        EXPECT_NE(found, nullptr) << label;
        return found;
    }

    int run_with(const std::function<void()>& inside, platform::HostHandlers handlers = {}) {
        return run_host(host, inside, std::move(handlers));
    }

    platform::Win32DesktopHost host{stand_in_folder()};
};

TEST_F(Win32DesktopHostTest, BuildsBothWindowsHiddenWithTheirSizesStylesAndTitles) {
    EXPECT_EQ(run_with([&] {
                  const double scale = platform::win32::monitor_scale(platform::win32::primary_monitor_handle());
                  auto scaled = [&](int length) { return static_cast<LONG>(std::lround(length * scale)); };
                  HWND main = handle("main"), overlay = handle("overlay");
                  ASSERT_TRUE(main != nullptr && overlay != nullptr);

                  EXPECT_EQ(title_of(main), L"Voxtrellis");
                  EXPECT_EQ(client_size(main).cx, scaled(1040));
                  EXPECT_EQ(client_size(main).cy, scaled(720));
                  EXPECT_EQ(style_of(main) & (WS_CAPTION | WS_THICKFRAME), WS_CAPTION | WS_THICKFRAME);
                  EXPECT_EQ(ex_style_of(main) & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED), 0);

                  EXPECT_EQ(title_of(overlay), L"Voxtrellis Anzeige");
                  EXPECT_EQ(client_size(overlay).cx, scaled(560));
                  EXPECT_EQ(client_size(overlay).cy, scaled(168));
                  EXPECT_EQ(style_of(overlay) & (WS_CAPTION | WS_THICKFRAME), 0);
                  EXPECT_NE(style_of(overlay) & WS_POPUP, 0);
                  constexpr LONG_PTR given = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
                  EXPECT_EQ(ex_style_of(overlay) & given, given);
                  // Layered only with the click-through style.
                  EXPECT_EQ(ex_style_of(overlay) & WS_EX_LAYERED, 0);

                  EXPECT_FALSE(IsWindowVisible(main));
                  EXPECT_FALSE(IsWindowVisible(overlay));
                  EXPECT_TRUE(host.has_window("main") && host.has_window("overlay"));
                  EXPECT_FALSE(host.has_window("elsewhere"));
              }),
              0);
}

TEST_F(Win32DesktopHostTest, TheOverlayBecomesAClickThroughToolWindowWhereItIsPut) {
    EXPECT_EQ(run_with([&] {
                  auto monitor = host.primary_monitor();
                  ASSERT_TRUE(monitor.ok() && monitor->has_value());
                  EXPECT_EQ((*monitor)->x, 0);
                  EXPECT_EQ((*monitor)->width, static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
                  EXPECT_EQ((*monitor)->height, static_cast<uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
                  EXPECT_GT((*monitor)->scale, 0.0);

                  ASSERT_TRUE(host.set_position("overlay", 680, 840).ok());
                  ASSERT_TRUE(host.set_ignore_cursor_events("overlay").ok());
                  HWND overlay = handle("overlay");
                  host.make_tool_window(reinterpret_cast<platform::WindowHandle>(overlay));
                  RECT at{};
                  GetWindowRect(overlay, &at);
                  EXPECT_EQ(at.left, 680);
                  EXPECT_EQ(at.top, 840);
                  constexpr LONG_PTR wanted =
                      WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;
                  EXPECT_EQ(ex_style_of(overlay) & wanted, wanted);
                  EXPECT_FALSE(host.set_position("elsewhere", 0, 0).ok());
              }),
              0);
}

TEST_F(Win32DesktopHostTest, ClosingMainAsksTheCoreWhichHidesItOtherWindowsClose) {
    std::vector<std::string> asked;
    platform::HostHandlers handlers;
    handlers.close_requested = [&](const std::string& label) {
        asked.push_back(label);
        if (label != "main") return false;
        (void)host.hide(label);
        return true;
    };
    EXPECT_EQ(run_with(
                  [&] {
                      HWND main = handle("main"), overlay = handle("overlay");
                      ASSERT_TRUE(host.show("main").ok());
                      EXPECT_TRUE(IsWindowVisible(main));
                      SendMessageW(main, WM_CLOSE, 0, 0);
                      EXPECT_TRUE(IsWindow(main));
                      EXPECT_FALSE(IsWindowVisible(main));
                      SendMessageW(overlay, WM_CLOSE, 0, 0);
                      EXPECT_FALSE(IsWindow(overlay));
                      EXPECT_FALSE(host.native_handle("overlay").ok());
                  },
                  handlers),
              0);
    EXPECT_EQ(asked, (std::vector<std::string>{"main", "overlay"}));
}

TEST_F(Win32DesktopHostTest, TheTrayIconIsAddedChangedFromAnyThreadClickedAndRemoved) {
    int left_clicks = 0;
    platform::HostHandlers handlers;
    handlers.tray_left_click = [&] { ++left_clicks; };
    EXPECT_EQ(run_with(
                  [&] {
                      platform::TraySpec tray;
                      tray.id = "main";
                      tray.image = tray_icon_image(TrayIconKind::Idle);
                      tray.tooltip = "Voxtrellis";
                      tray.menu = {{"open", "Voxtrellis öffnen", true}, {"quit", "Beenden", true}};
                      ASSERT_TRUE(host.build_tray(tray).ok());
                      EXPECT_TRUE(host.has_tray_icon("main"));
                      EXPECT_FALSE(host.has_tray_icon("other"));
                      EXPECT_FALSE(host.build_tray(tray).ok());
                      std::thread([&] {
                          host.set_tray_image("main", tray_icon_image(TrayIconKind::Recording));
                          host.set_tray_tooltip("main", std::string(300, 'x'));
                      }).join();

                      // Only a released left button counts as a click.
                      HWND owner = host_window_of_this_thread();
                      ASSERT_NE(owner, nullptr);
                      for (UINT mouse : {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_LBUTTONDBLCLK}) {
                          SendMessageW(owner, platform::win32::HostWindow::tray_message, 1, mouse);
                      }
                      EXPECT_EQ(left_clicks, 1);

                      EXPECT_TRUE(host.remove_tray());
                      EXPECT_FALSE(host.has_tray_icon("main"));
                      EXPECT_FALSE(host.remove_tray());
                  },
                  handlers),
              0);
}

TEST_F(Win32DesktopHostTest, WorkFromOtherThreadsRunsOnTheWindowThreadAndAnExitCarriesItsCode) {
    std::vector<platform::RunEvent> events;
    platform::HostHandlers handlers;
    handlers.run_event = [&](const platform::RunEvent& event) { events.push_back(event); };
    handlers.setup = [&] {
        const auto overlay = reinterpret_cast<platform::WindowHandle>(handle("overlay"));
        std::thread([this, overlay] {
            for (int i = 0; i < 100; ++i) host.emit("level", std::to_string(i * 0.01));
            host.show_topmost_no_activate(overlay);
            host.hide_window(overlay);
            host.show_topmost_no_activate(12345);
            host.request_exit(7);
            host.request_exit(8);
        }).detach();
        return Result<void>();
    };
    ASSERT_TRUE(host.build(test_context(), handlers).ok());
    EXPECT_EQ(host.run(), 7);
    EXPECT_FALSE(IsWindowVisible(handle("overlay")));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, platform::RunEvent::Kind::exit_requested);
    EXPECT_EQ(events[0].code, std::optional<int>(7));
    EXPECT_EQ(events[1].kind, platform::RunEvent::Kind::exit);
}

TEST(Win32DesktopHostWithoutWebView, TheWindowsStayAndTheReasonIsGiven) {
    // The program's own folder holds the real library, when the build found
    // one: wine has no WebView2 runtime, so either the library is missing or
    // it cannot create its view.
    platform::Win32DesktopHost host;
    EXPECT_EQ(run_host(host,
                       [&] {
                           auto missing = host.pages_missing();
                           ASSERT_TRUE(missing.has_value());
                           EXPECT_EQ(missing->rfind("Oberfläche nicht verfügbar: ", 0), 0u) << *missing;
                           EXPECT_NE(missing->find("Tastenkürzel, Aufnahme und Einfügen laufen weiter."),
                                     std::string::npos);
                           EXPECT_NE(handle_of(host, "main"), nullptr);
                       }),
              0);
}

TEST_F(Win32DesktopHostTest, ASecondStartHandsItsArgumentsToTheFirstAndEnds) {
    std::vector<std::string> handed;
    std::string folder;
    ASSERT_TRUE(host.claim_single_instance({"voxtrellis.exe"}, [&](std::vector<std::string> args, std::string cwd) {
        handed = std::move(args);
        folder = std::move(cwd);
    }));
    platform::Win32DesktopHost second;
    EXPECT_FALSE(second.claim_single_instance({"voxtrellis.exe", "--hidden", "Grüße"},
                                              [](auto, auto) { ADD_FAILURE() << "the second start must not listen"; }));
    EXPECT_EQ(handed, (std::vector<std::string>{"voxtrellis.exe", "--hidden", "Grüße"}));
    EXPECT_FALSE(folder.empty());
}

// The host with the stand-in web view library, on a thread of its own whose
// COM state the test chooses.
struct ViewsRun {
    std::optional<std::string> pages_missing;
    DWORD thread = 0;
    std::vector<StandInView> views;  // the ones this run asked for
    HRESULT apartment_after = S_OK;  // CoGetApartmentType once the loop ended
    APTTYPE type_after{};
};

ViewsRun run_with_stand_in(bool thread_in_free_apartment) {
    ViewsRun run;
    const std::size_t before = stand_in_views().size();
    std::thread([&] {
        if (thread_in_free_apartment) {
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        }
        run.thread = GetCurrentThreadId();
        platform::Win32DesktopHost host(stand_in_folder());
        EXPECT_EQ(run_host(host, [&] { run.pages_missing = host.pages_missing(); }), 0);
        APTTYPEQUALIFIER qualifier{};
        run.apartment_after = CoGetApartmentType(&run.type_after, &qualifier);
        if (thread_in_free_apartment) CoUninitialize();
    }).join();
    run.views = stand_in_views_since(before);
    return run;
}

TEST(Win32DesktopHostViews, AreMadeInASingleThreadedApartmentThatEndsWithTheLoop) {
    const ViewsRun run = run_with_stand_in(false);
    EXPECT_EQ(run.pages_missing, std::nullopt);
    ASSERT_EQ(run.views.size(), 2u);
    for (const StandInView& view : run.views) {
        EXPECT_EQ(view.thread, run.thread);
        EXPECT_TRUE(view.apartment == APTTYPE_STA || view.apartment == APTTYPE_MAINSTA) << view.apartment;
    }
    EXPECT_EQ(run.apartment_after, CO_E_NOTINITIALIZED);
}

// A thread that is in the multi-threaded apartment already cannot make
// views; the reason says so and does not blame the WebView2 runtime.
TEST(Win32DesktopHostViews, AThreadInTheMultiThreadedApartmentMakesNoneAndSaysWhy) {
    const ViewsRun run = run_with_stand_in(true);
    ASSERT_TRUE(run.pages_missing.has_value());
    EXPECT_EQ(run.pages_missing->rfind("Oberfläche nicht verfügbar: der Fenster-Thread bekommt kein "
                                       "Single-Thread-Apartment für COM (",
                                       0),
              0u)
        << *run.pages_missing;
    EXPECT_EQ(run.pages_missing->find("WebView2"), std::string::npos);
    EXPECT_TRUE(run.views.empty());
    EXPECT_EQ(run.apartment_after, S_OK);
    EXPECT_EQ(run.type_after, APTTYPE_MTA);
}

}  // namespace
}  // namespace vox
