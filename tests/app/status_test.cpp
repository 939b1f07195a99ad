#include "core/app/status.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "tests/app/app_fixture.h"

namespace vox {
namespace {

using platform::DesktopCall;
using Kind = DesktopCall::Kind;

constexpr platform::WindowHandle overlay_window = 0x4242;

std::vector<Kind> kinds_of(const std::vector<DesktopCall>& calls) {
    std::vector<Kind> kinds;
    for (const DesktopCall& call : calls) kinds.push_back(call.kind);
    return kinds;
}

class Status : public ::testing::Test {
protected:
    test::TempHome home;
    platform::FakeDesktop& desktop = test::connected_desktop();
    AppRef app = test::make_app();
};

TEST_F(Status, EachStateReachesPagesTrayAndOverlay) {
    struct Case {
        const char* state;
        TrayIconKind icon;
        const char* tooltip;
        bool overlay_shown;
    };
    const Case cases[] = {
        {"idle", TrayIconKind::Idle, "Voxtrellis: bereit", false},
        {"loading", TrayIconKind::Busy, "Voxtrellis: lädt Modell", false},
        {"recording", TrayIconKind::Recording, "Voxtrellis: Aufnahme läuft", true},
        {"transcribing", TrayIconKind::Busy, "Voxtrellis: schreibt", true},
        {"error", TrayIconKind::Idle, "Voxtrellis: Fehler", true},
        {"Recording", TrayIconKind::Idle, "Voxtrellis: bereit", false},
    };
    app->overlay_hwnd = overlay_window;
    for (const Case& c : cases) {
        for (const bool overlay_setting : {true, false}) {
            app->settings.lock()->overlay = overlay_setting;
            desktop.clear();
            set_status(*app, c.state, "m");
            EXPECT_EQ(app->status.get(), (StatusInfo{c.state, "m"}));
            const std::vector<DesktopCall> calls = desktop.calls();
            const Kind overlay_call = overlay_setting && c.overlay_shown ? Kind::ShowTopmost : Kind::Hide;
            ASSERT_EQ(kinds_of(calls), (std::vector<Kind>{Kind::Emit, Kind::HasTrayIcon, Kind::SetTrayImage,
                                                          Kind::SetTrayTooltip, overlay_call}))
                << c.state;
            EXPECT_EQ(calls[0].name, "status");
            EXPECT_EQ(calls[0].text, std::string(R"({"state":")") + c.state + R"(","message":"m"})");
            EXPECT_EQ(calls[2].image.pixels, tray_icon_image(c.icon).pixels) << c.state;
            EXPECT_EQ(calls[3].text, c.tooltip);
            EXPECT_EQ(calls[4].window, overlay_window);
        }
    }
}

TEST_F(Status, OverlayUntouchedUntilItsWindowIsKnown) {
    set_status(*app, "recording", "");
    EXPECT_EQ(kinds_of(desktop.calls()),
              (std::vector<Kind>{Kind::Emit, Kind::HasTrayIcon, Kind::SetTrayImage, Kind::SetTrayTooltip}));
}

TEST_F(Status, WithoutTrayIconOnlyTheEventGoesOut) {
    desktop.remove_tray_icon("main");
    set_status(*app, "loading", "");
    desktop.add_tray_icon("main");
    EXPECT_EQ(kinds_of(desktop.calls()), (std::vector<Kind>{Kind::Emit, Kind::HasTrayIcon}));
}

TEST_F(Status, ErrorResetOnlyWhenTheSameErrorStillShows) {
    struct Case {
        const char* label;
        std::function<void(App&)> meanwhile;
        StatusInfo after_reset;
    };
    const Case cases[] = {
        {"still shown", [](App&) {}, {"idle", ""}},
        {"other error", [](App& a) { set_status(a, "error", "zwei"); }, {"error", "zwei"}},
        {"same text again", [](App& a) { set_status(a, "error", "eins"); }, {"idle", ""}},
        {"new recording", [](App& a) { set_status(a, "recording", ""); }, {"recording", ""}},
    };
    for (const Case& c : cases) {
        set_status(*app, "error", "eins");
        error_reset_thread(app, "eins", [&] { c.meanwhile(*app); });
        EXPECT_EQ(app->status.get(), c.after_reset) << c.label;
    }
}

TEST_F(Status, ReportedErrorIsLoggedShownAndResetLater) {
    report_error(app, "Mikrofon fehlt");
    EXPECT_EQ(app->status.get(), (StatusInfo{"error", "Mikrofon fehlt"}));
    EXPECT_NE(home.log().find("] Fehler: Mikrofon fehlt\n"), std::string::npos);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->status.get().state == "error" && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(app->status.get(), (StatusInfo{"idle", ""}));
}

TEST_F(Status, OverlappingChangesEndShowingTheStoredStatus) {
    app->overlay_hwnd = overlay_window;
    desktop.hold_next_emit();
    std::thread first([&] { set_status(*app, "recording", ""); });
    desktop.wait_until_held();
    // The second change arrives while the first is being published.
    std::thread second([&] { set_status(*app, "idle", ""); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    desktop.release_held();
    first.join();
    second.join();

    const StatusInfo stored = app->status.get();
    const std::vector<DesktopCall> calls = desktop.calls();
    const auto last_of = [&](Kind kind) {
        return *std::find_if(calls.rbegin(), calls.rend(), [&](const DesktopCall& c) { return c.kind == kind; });
    };
    EXPECT_EQ(last_of(Kind::Emit).text, to_json(stored).dump());
    EXPECT_EQ(last_of(Kind::SetTrayTooltip).text, tray_tooltip(stored.state));
    EXPECT_EQ(calls.back().kind, stored.state == "recording" ? Kind::ShowTopmost : Kind::Hide);
}

}  // namespace
}  // namespace vox
