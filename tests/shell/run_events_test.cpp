#include "core/shell/run_events.h"

#include <gtest/gtest.h>

#include "core/shell/panic_log.h"
#include "core/util/named_thread.h"
#include "core/util/panic.h"
#include "tests/store/store_fixture.h"

namespace vox {
namespace {

class ShellLogTest : public testing::StoreTest {
protected:
    void TearDown() override {
        set_panic_hook(nullptr);
        StoreTest::TearDown();
    }
};

TEST_F(ShellLogTest, QuittingLogsTheRequestWithItsCodeThenTheEnd) {
    on_run_event(RunEventKind::exit_requested, 0);
    on_run_event(RunEventKind::other, std::nullopt);
    on_run_event(RunEventKind::exit_requested, std::nullopt);
    on_run_event(RunEventKind::exit_requested, 3);
    on_run_event(RunEventKind::exit, 0);
    EXPECT_EQ(log_text(),
              "[1700000000] Beenden angefordert (Code Some(0))\n"
              "[1700000000] Beenden angefordert (Code None)\n"
              "[1700000000] Beenden angefordert (Code Some(3))\n"
              "[1700000000] Beendet\n");
}

TEST_F(ShellLogTest, PanicsAreLoggedUnderTheirThreadsName) {
    install_panic_hook();
    std::string report;
    for (std::optional<std::string> name : {std::optional<std::string>("controller"), std::optional<std::string>()}) {
        spawn_thread(name, [&] { panic("kaputt"); }).join();
    }
    set_current_thread_name("main");
    run_guarded([] { panic(""); });
    const std::string text = log_text();
    EXPECT_NE(text.find("] PANIK im Thread \u201Econtroller\u201C: panicked at "), std::string::npos) << text;
    EXPECT_NE(text.find(":\nkaputt\n[1700000000] PANIK im Thread \u201E?\u201C: panicked at "), std::string::npos)
        << text;
    EXPECT_NE(text.find("PANIK im Thread \u201Emain\u201C: panicked at "), std::string::npos) << text;
    EXPECT_EQ(panic_log_line("?", "panicked at a.cpp:1:2:\nx"),
              "PANIK im Thread \u201E?\u201C: panicked at a.cpp:1:2:\nx");
}

}  // namespace
}  // namespace vox
