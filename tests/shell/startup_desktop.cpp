// The start-up path with the real GTK host under a private X server: a page
// asks for the state and ends the program through the bridge.
#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/shell/startup.h"
#include "platform/linux/desktop_host_gtk.h"
#include "platform/linux/stack_thread_posix.h"
#include "platform/stack_thread.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/xvfb_server.h"

namespace vox {
namespace {

using nlohmann::json;

// Hands the snapshot to the clipboard, where the test reads it, then quits.
constexpr std::string_view asking_page = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>
const b = window.__VOXTRELLIS__;
b.invoke('get_state')
  .then((s) => b.invoke('copy_text', { text: JSON.stringify(s) }))
  .then(() => b.invoke('quit_app'));
</script></body></html>)HTML";

class StartupDesktopTest : public testing::ShellTest {
protected:
    void SetUp() override {
        static testing::XvfbServer xvfb;
        ASSERT_TRUE(xvfb.running()) << "Xvfb could not be started";
        ShellTest::SetUp();
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        platform::install_service<platform::StackThreads>(&stack_threads);
    }
    void TearDown() override {
        platform::install_service<platform::StackThreads>(nullptr);
        ShellTest::TearDown();
    }
    platform::PosixStackThreads stack_threads;
};

TEST_F(StartupDesktopTest, APageGetsTheSnapshotAndQuitsThroughTheBridge) {
    platform::GtkDesktopHost host;
    g_timeout_add_seconds(
        60,
        [](gpointer h) {
            static_cast<platform::GtkDesktopHost*>(h)->request_exit(1);
            return G_SOURCE_REMOVE;
        },
        &host);
    const int code = run_voxtrellis({"voxtrellis", "--hidden"}, StartupThreads{}, host,
                                    {{"/index.html", asking_page}, {"/overlay.html", "<!doctype html>"}});
    EXPECT_EQ(code, 0) << "the page did not quit in time";

    ASSERT_EQ(clipboard.writes().size(), 1u);
    const json snapshot = json::parse(std::get<std::string>(clipboard.writes()[0]));
    EXPECT_EQ(snapshot["version"], "0.2.0");
    EXPECT_EQ(snapshot["microphones"], json({"Eingebautes Mikrofon", "USB-Mikrofon"}));
    EXPECT_EQ(snapshot["models_dir"], (data / "models").string());
    EXPECT_EQ(snapshot.size(), 14u);

    const std::string text = log();
    const auto start = text.find("] Start, Version 0.2.0\n");
    const auto probe =
        text.find("] Probelauf mit eigenem Datenordner: kein Tastenkürzel, normale App bleibt unberührt\n");
    const auto ready = text.find("] Oberfläche bereit\n");
    const auto asked = text.find("] Beenden angefordert (Code Some(0))\n");
    const auto ended = text.find("] Beendet\n");
    EXPECT_EQ(start, 11u) << text;  // the first line
    EXPECT_LT(start, probe);
    EXPECT_LT(probe, ready);
    EXPECT_LT(ready, asked);
    EXPECT_LT(asked, ended);
    EXPECT_NE(ended, std::string::npos) << text;
}

}  // namespace
}  // namespace vox
