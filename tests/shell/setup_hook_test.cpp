#include "core/shell/setup_hook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "core/app/app_handle.h"
#include "core/app/tray_icon.h"
#include "core/shell/app_config.h"
#include "core/shell/overlay_ticker.h"
#include "platform/fake/desktop_host_fake.h"
#include "tests/shell/shell_fixture.h"

namespace vox {
namespace {

using nlohmann::json;

// The application handle is set once per process and must stay valid, so the
// hosts live as long as the process.
platform::FakeDesktopHost& new_host() {
    static std::deque<platform::FakeDesktopHost> hosts;
    platform::FakeDesktopHost& host = hosts.emplace_back();
    EXPECT_TRUE(host.build(build_app_context({}), {}).ok());
    return host;
}

// A test that needs the handle unset, or set to its own host, runs in a
// fresh process of its own (started anew, not forked, which would inherit
// the handle): in one process with the other tests the handle would
// already hold an earlier test's host.
template <class Body>
void in_own_process(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

class SetupHookTest : public testing::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        host.monitor = platform::Monitor{0, 0, 1920, 1080, 1.0};
    }
    platform::FakeDesktopHost& host = new_host();
};

TEST_F(SetupHookTest, JoinsTheDesktopToTheCore) {
    in_own_process([&] {
        ASSERT_TRUE(setup_app(host, app, false).ok());

        ASSERT_TRUE(host.tray.has_value());
        EXPECT_EQ(host.tray->id, "main");
        EXPECT_FALSE(host.tray->menu_on_left_click);
        ASSERT_EQ(host.tray->menu.size(), 2u);
        EXPECT_EQ(host.tray->menu[0].id, "open");
        EXPECT_EQ(host.tray->menu[0].text, "Voxtrellis öffnen");
        EXPECT_EQ(host.tray->menu[1].id, "quit");
        EXPECT_EQ(host.tray->menu[1].text, "Beenden");
        // The stored status "loading" is published once the handle exists.
        EXPECT_EQ(host.tray->tooltip, "Voxtrellis: lädt Modell");
        EXPECT_EQ(host.tray->image.pixels, tray_icon_image(TrayIconKind::Busy).pixels);

        const auto& overlay = host.window("overlay");
        EXPECT_EQ(overlay.position, std::make_optional(std::make_pair(680, 840)));
        EXPECT_TRUE(overlay.ignores_cursor);
        EXPECT_TRUE(overlay.tool_window);
        EXPECT_EQ(app->overlay_hwnd.load(), host.handle_of("overlay"));
        EXPECT_EQ(app_handle(), &host);

        ASSERT_GE(host.events.size(), 2u);
        EXPECT_EQ(host.events[0],
                  std::make_pair(std::string("status"), std::string(R"({"state":"loading","message":""})")));
        EXPECT_EQ(host.events.back(), std::make_pair(std::string("refresh"), std::string("null")));
        EXPECT_NE(log().find("] Oberfläche bereit\n"), std::string::npos);

        EXPECT_EQ(host.calls, (std::vector<std::string>{"hide overlay", "show main", "unminimize main", "focus main"}));
    });
}

TEST_F(SetupHookTest, HiddenStartsLeaveTheMainWindowHidden) {
    struct Case {
        bool hidden_flag;
        bool start_hidden;
        bool shown;
    };
    for (const Case& c :
         {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}, Case{true, true, false}}) {
        platform::FakeDesktopHost& fresh = new_host();
        Settings settings;
        settings.start_hidden = c.start_hidden;
        app->settings.set(settings);
        ASSERT_TRUE(setup_app(fresh, app, c.hidden_flag).ok());
        EXPECT_EQ(fresh.window("main").visible, c.shown) << c.hidden_flag << c.start_hidden;
    }
}

TEST_F(SetupHookTest, WindowsWithoutPagesStillJoinTheCoreButAreNotReported) {
    host.pages_error = "Oberfläche nicht verfügbar: keine Web-Ansicht";
    ASSERT_TRUE(setup_app(host, app, false).ok());
    EXPECT_TRUE(host.tray.has_value());
    EXPECT_EQ(app->overlay_hwnd.load(), host.handle_of("overlay"));
    EXPECT_EQ(app_handle(), &host);
    EXPECT_NE(log().find("] Oberfläche nicht verfügbar: keine Web-Ansicht\n"), std::string::npos);
    EXPECT_EQ(log().find("Oberfläche bereit"), std::string::npos);
}

TEST_F(SetupHookTest, ATrayThatCannotBeBuiltFailsTheSetup) {
    in_own_process([&] {
        host.tray_error = "no tray";
        auto ready = setup_app(host, app, false);
        ASSERT_FALSE(ready.ok());
        EXPECT_EQ(ready.error(), "no tray");
        EXPECT_EQ(app_handle(), nullptr);
        EXPECT_FALSE(host.window("main").visible);
    });
}

TEST_F(SetupHookTest, WithoutAPrimaryMonitorTheOverlayStaysButIsStillClickThrough) {
    host.monitor.reset();
    prepare_overlay(host, *app);
    EXPECT_FALSE(host.window("overlay").position.has_value());
    EXPECT_TRUE(host.window("overlay").ignores_cursor);
    EXPECT_TRUE(host.window("overlay").tool_window);
}

TEST_F(SetupHookTest, HandlersShowHideAndQuit) {
    EXPECT_TRUE(on_main_window_event(host, "main"));
    EXPECT_FALSE(on_main_window_event(host, "overlay"));
    on_tray_menu_event(host, "open");
    on_tray_icon_event(host);
    on_second_instance(host, {"voxtrellis", "--hidden"}, "/");
    on_tray_menu_event(host, "anderes");
    const std::vector<std::string> shown = {"show main", "unminimize main", "focus main"};
    std::vector<std::string> expected = {"hide main"};
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), shown.begin(), shown.end());
    EXPECT_EQ(host.calls, expected);
    on_tray_menu_event(host, "quit");
    EXPECT_EQ(host.exit_code, 0);
}

TEST_F(SetupHookTest, TheTickerFeedsTheLevelMeterOnlyWhileRecording) {
    in_own_process([&] {
        set_app_handle(&host);
        prepare_overlay(host, *app);
        uint32_t counter = 0;
        app->audio.store_level(0.5f);
        app->phase.store(phase_recording);
        for (int i = 0; i < 3; ++i) overlay_tick_once(*app, counter);
        ASSERT_EQ(host.events.size(), 3u);
        const float expected[] = {0.5f, 0.3f, 0.18f};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(host.events[i].first, "level");
            EXPECT_NEAR(std::stof(host.events[i].second), expected[i], 1e-6);
        }
        app->phase.store(phase_transcribing);
        overlay_tick_once(*app, counter);
        EXPECT_EQ(host.events.size(), 3u);
    });
}

TEST_F(SetupHookTest, EveryThirtiethBusyTickKeepsTheOverlayOnTop) {
    in_own_process([&] {
        set_app_handle(&host);
        prepare_overlay(host, *app);
        uint32_t counter = 0;
        app->phase.store(phase_transcribing);
        for (int i = 0; i < 29; ++i) overlay_tick_once(*app, counter);
        EXPECT_TRUE(host.calls.empty());
        overlay_tick_once(*app, counter);
        EXPECT_EQ(host.calls, std::vector<std::string>{"topmost overlay"});

        Settings settings;
        settings.overlay = false;
        app->settings.set(settings);
        for (int i = 0; i < 60; ++i) overlay_tick_once(*app, counter);
        EXPECT_EQ(host.calls.size(), 1u);

        app->phase.store(phase_idle);
        settings.overlay = true;
        app->settings.set(settings);
        for (int i = 0; i < 60; ++i) overlay_tick_once(*app, counter);
        EXPECT_EQ(host.calls.size(), 1u);
    });
}

}  // namespace
}  // namespace vox
