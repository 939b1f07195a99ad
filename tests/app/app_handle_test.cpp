#include "core/app/app_handle.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/app/guarded.h"
#include "core/app/status.h"
#include "tests/app/app_fixture.h"

namespace vox {
namespace {

// Must run before anything sets the handle; ctest runs every test in a
// process of its own.
TEST(AppHandle, NothingIsSentBeforeTheHandleIsSet) {
    if (app_handle() != nullptr) GTEST_SKIP() << "the handle was set by an earlier test of this process";
    test::TempHome home;
    AppRef app = test::make_app();
    app->overlay_hwnd = 7;
    emit_event("download", {{"id", "x"}});
    emit_bare_event("refresh");
    set_status(*app, "recording", "");
    EXPECT_EQ(app->status.get(), (StatusInfo{"recording", ""}));
    EXPECT_TRUE(test::shared_desktop().calls().empty());
}

TEST(AppHandle, EventsCarryTheirJsonPayload) {
    platform::FakeDesktop& desktop = test::connected_desktop();
    platform::FakeDesktop other;
    set_app_handle(&other);  // set once: later calls change nothing
    EXPECT_EQ(app_handle(), &desktop);
    nlohmann::ordered_json payload{{"text", "Grüße"}, {"cut", false}};
    emit_event("partial", payload);
    emit_bare_event("refresh");
    emit_event("level", 0.5);
    EXPECT_EQ(desktop.events("partial"), std::vector<std::string>{R"({"text":"Grüße","cut":false})"});
    EXPECT_EQ(desktop.events("refresh"), std::vector<std::string>{"null"});
    EXPECT_EQ(desktop.events("level"), std::vector<std::string>{"0.5"});
    EXPECT_TRUE(other.calls().empty());
}

TEST(Guarded, APanicWhileHoldingTheLockPoisonsIt) {
    Guarded<int> value(1);
    std::thread([&] {
        run_guarded([&] {
            auto access = value.lock();
            *access = 2;
            panic("mitten im Schreiben");
        });
    }).join();
    EXPECT_THROW(value.get(), Panic);
}

TEST(Guarded, LocksAndCopies) {
    Guarded<std::string> text("a");
    *text.lock() += "b";
    text.set(text.get() + "c");
    EXPECT_EQ(text.get(), "abc");
}

}  // namespace
}  // namespace vox
