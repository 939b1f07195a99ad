// The GTK host with real web views under a private X server: pages get the
// bridge, calls are answered, events arrive, other addresses never load.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/shell/command_args.h"
#include "core/shell/command_dispatch.h"
#include "platform/linux/desktop_host_gtk.h"
#include "tests/shell/xvfb_server.h"

namespace vox {
namespace {

using nlohmann::json;

// The page asks, then tells the test what it saw through "report".
constexpr std::string_view probe_page = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>
const b = window.__VOXTRELLIS__;
const report = (what, value) => b.invoke('report', { what: what, value: value });
b.listen('refresh', (e) => report('event', { name: e.event, payload: e.payload }));
b.invoke('get_state').then((s) => report('get_state', s), (e) => report('get_state_failed', e));
b.invoke('Get_State').then((s) => report('unknown_resolved', s), (e) => report('unknown', e));
b.invoke('copy_text', {}).then((s) => report('args_resolved', s), (e) => report('args', e));
report('ready', location.href);
</script></body></html>)HTML";

constexpr std::string_view wanderer_page = R"HTML(<!doctype html><html><body><script>
window.__VOXTRELLIS__.invoke('report', { what: 'loaded', value: location.href });
setTimeout(() => { location.href = 'http://127.0.0.1:9/elsewhere.html'; }, 50);
setTimeout(() => { location.href = 'file:///etc/hostname'; }, 100);
setTimeout(() => { window.open('voxtrellis://localhost/index.html'); }, 150);
setTimeout(() => window.__VOXTRELLIS__.invoke('report', { what: 'still_here', value: location.href }), 800);
</script></body></html>)HTML";

// Each page says which window it is in ("here", answered by one "refresh"
// once every window's page is here) and what it hears.
constexpr std::string_view named_page = R"HTML(<!doctype html><html><body><script>
const b = window.__VOXTRELLIS__;
b.listen('refresh', () => b.invoke('report', { what: 'heard', value: document.title }));
b.invoke('report', { what: 'here', value: document.title });
</script></body></html>)HTML";

// WebKit's web processes started by this process (earlier tests' included).
std::set<std::string> web_processes() {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(WebKitWebProces)") == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        fields >> state >> parent;
        if (parent == getpid()) found.insert(entry.path().filename());
    }
    return found;
}

class DesktopHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One server for the whole process: GTK ends the process when its display goes away.
        static testing::XvfbServer xvfb;
        ASSERT_TRUE(xvfb.running()) << "Xvfb could not be started";
        setenv("NO_AT_BRIDGE", "1", 1);
        home = g_dir_make_tmp("vox-shell-XXXXXX", nullptr);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    }
    void TearDown() override {
        if (!home.empty()) {
            const std::string remove = "rm -rf '" + home + "'";
            (void)system(remove.c_str());
        }
    }

    platform::AppContext context(std::string_view main_page, std::string_view overlay_page) {
        platform::AppContext ctx;
        platform::WindowSpec main;
        main.label = "main";
        main.page = "index.html";
        main.title = "Voxtrellis";
        main.width = 1040;
        main.height = 720;
        platform::WindowSpec overlay = main;
        overlay.label = "overlay";
        overlay.page = "overlay.html";
        overlay.width = 560;
        overlay.height = 168;
        overlay.resizable = false;
        overlay.decorations = false;
        overlay.transparent = true;
        ctx.windows = {main, overlay};
        ctx.pages = {{"/index.html", main_page}, {"/overlay.html", overlay_page}};
        return ctx;
    }

    // Runs the host until the pages have reported `wanted` times, or 60 s.
    void run_until(platform::AppContext ctx, std::size_t wanted) {
        const std::set<std::string> earlier = web_processes();
        platform::HostHandlers handlers;
        handlers.invoke = [&](platform::CommandCall call) {
            if (call.name == "report") {
                json report = json::parse(call.args_json);
                reports.emplace(report["what"].get<std::string>(), report["value"]);
                call.answer(true, "null");
                if (report["what"] == "here" && ++here == ctx.windows.size()) {
                    processes = 0;
                    for (const std::string& pid : web_processes()) processes += earlier.count(pid) == 0 ? 1 : 0;
                    host.emit("refresh", "null");
                }
                if (++count == wanted) host.request_exit(0);
                if (report["what"] == "ready") host.emit("refresh", "null");
                return;
            }
            dispatcher.answer_call(call.name, call.args_json, call.answer);
        };
        handlers.setup = [] { return Result<void>(); };
        ASSERT_TRUE(host.build(ctx, handlers).ok());
        g_timeout_add_seconds(
            60,
            [](gpointer h) {
                static_cast<platform::GtkDesktopHost*>(h)->request_exit(1);
                return G_SOURCE_REMOVE;
            },
            &host);
        EXPECT_EQ(host.run(), 0) << "the pages did not report in time";
    }

    std::string home;
    platform::GtkDesktopHost host;
    TaskPool pool{2};
    CommandDispatcher dispatcher{{{"get_state", true,
                                   [](const json&) {
                                       return CommandAnswer::value({{"version", "0.2.0"}});
                                   }},
                                  {"copy_text", false,
                                   [](const json& args) {
                                       auto text = string_arg(args, "copy_text", "text");
                                       return CommandAnswer::rejection(text ? *text : text.error());
                                   }}},
                                 pool};
    std::multimap<std::string, json> reports;
    std::size_t count = 0;
    std::size_t here = 0;
    int processes = -1;  // web processes of this host once every window's page is here
};

TEST_F(DesktopHostTest, PagesInvokeCommandsAndHearEvents) {
    run_until(context(probe_page, "<!doctype html><p>overlay</p>"), 5);
    ASSERT_EQ(reports.count("ready"), 1u);
    EXPECT_EQ(reports.find("ready")->second, "voxtrellis://localhost/index.html");
    ASSERT_EQ(reports.count("get_state"), 1u);
    EXPECT_EQ(reports.find("get_state")->second, json({{"version", "0.2.0"}}));
    ASSERT_EQ(reports.count("unknown"), 1u);
    EXPECT_EQ(reports.find("unknown")->second, "Command Get_State not found");
    ASSERT_EQ(reports.count("args"), 1u);
    EXPECT_EQ(reports.find("args")->second,
              "invalid args `text` for command `copy_text`: command copy_text missing required key text");
    ASSERT_EQ(reports.count("event"), 1u);
    EXPECT_EQ(reports.find("event")->second, json({{"name", "refresh"}, {"payload", nullptr}}));
}

TEST_F(DesktopHostTest, BothWindowsShareOneWebProcessAndKeepTheirOwnBridge) {
    const auto titled = [](const char* title) {
        const std::string head = std::string("<title>") + title + "</title>";
        return std::string(named_page).insert(named_page.find("<html>") + 6, head);
    };
    const std::string main_page = titled("main");
    const std::string overlay_page = titled("overlay");
    run_until(context(main_page, overlay_page), 4);
    EXPECT_EQ(processes, 1);
    std::multiset<std::string> here_in, heard_in;
    for (const auto& [what, value] : reports) (what == "here" ? here_in : heard_in).insert(value.get<std::string>());
    EXPECT_EQ(here_in, (std::multiset<std::string>{"main", "overlay"}));
    EXPECT_EQ(heard_in, (std::multiset<std::string>{"main", "overlay"}));
}

TEST_F(DesktopHostTest, OtherAddressesAndNewWindowsNeverLoad) {
    run_until(context(wanderer_page, "<!doctype html><p>overlay</p>"), 2);
    ASSERT_EQ(reports.count("loaded"), 1u);
    ASSERT_EQ(reports.count("still_here"), 1u);
    EXPECT_EQ(reports.find("still_here")->second, "voxtrellis://localhost/index.html");
}

}  // namespace
}  // namespace vox
