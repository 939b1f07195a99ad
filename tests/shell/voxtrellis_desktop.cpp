// The real program under a private X server: its windows, hidden starts, a
// second start, and the end through the session's termination request.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

#include "tests/shell/shell_fixture.h"
#include "tests/shell/xvfb_server.h"

// Last: Xlib defines macros (None, Bool) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vox {
namespace {

struct FoundWindow {
    int width = 0;
    int height = 0;
    bool viewable = false;
};

std::optional<FoundWindow> top_window(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    std::optional<FoundWindow> found;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr && title == name) {
            XWindowAttributes attributes;
            XGetWindowAttributes(display, children[i], &attributes);
            found = FoundWindow{attributes.width, attributes.height, attributes.map_state == IsViewable};
        }
        if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    XCloseDisplay(display);
    return found;
}

// A loaded machine starts web views slowly.
constexpr std::chrono::seconds busy_bound{60};

class VoxtrellisDesktopTest : public testing::ShellTest {
protected:
    void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
        // Built with the sanitizers, the program is stopped within seconds by
        // reports from inside libayatana-appindicator's tray fallback and from
        // WebKit's copies of library templates that resolve to ours; the
        // plain build runs these tests.
        GTEST_SKIP() << "the sanitized program trips over its desktop libraries";
#endif
        static testing::XvfbServer xvfb;
        ASSERT_TRUE(xvfb.running()) << "Xvfb could not be started";
        ShellTest::SetUp();
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    }
    void TearDown() override {
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ShellTest::TearDown();
    }

    pid_t start(std::vector<std::string> args) {
        args.insert(args.begin(), VOXTRELLIS_EXE);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, VOXTRELLIS_EXE, nullptr, nullptr, argv.data(), environ), 0);
        started.push_back(pid);
        return pid;
    }

    // The exit code, or nothing when it did not end within a minute.
    std::optional<int> wait_for_exit(pid_t pid) {
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(started, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }

    bool ready() {
        return testing::eventually([&] { return log().find("] Oberfläche bereit\n") != std::string::npos; },
                                   busy_bound);
    }

    std::vector<pid_t> started;
};

TEST_F(VoxtrellisDesktopTest, BothWindowsExistWithTheirSizesAndTheMainOneShows) {
    const pid_t app = start({});
    ASSERT_TRUE(ready()) << log();
    ASSERT_TRUE(testing::eventually(
        [] {
            auto main = top_window("Voxtrellis");
            return main && main->viewable;
        },
        busy_bound));
    auto main = top_window("Voxtrellis");
    EXPECT_EQ(main->width, 1040);
    EXPECT_EQ(main->height, 720);
    auto overlay = top_window("Voxtrellis Anzeige");
    ASSERT_TRUE(overlay.has_value());
    EXPECT_EQ(overlay->width, 560);
    EXPECT_EQ(overlay->height, 168);
    EXPECT_FALSE(overlay->viewable);

    kill(app, SIGTERM);
    EXPECT_EQ(wait_for_exit(app), 0);
    const std::string text = log();
    EXPECT_NE(text.find("] Beenden angefordert (Code None)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] Beendet\n"), std::string::npos) << text;
}

TEST_F(VoxtrellisDesktopTest, HiddenStartsShowNoWindow) {
    for (bool by_flag : {true, false}) {
        std::filesystem::remove(data / "voxtrellis.log");
        if (!by_flag) testing::write_text(data / "settings.json", R"({"start_hidden": true})");
        const pid_t app = start(by_flag ? std::vector<std::string>{"--hidden"} : std::vector<std::string>{});
        ASSERT_TRUE(ready()) << log();
        auto main = top_window("Voxtrellis");
        ASSERT_TRUE(main.has_value());
        EXPECT_FALSE(main->viewable) << by_flag;
        kill(app, SIGTERM);
        EXPECT_EQ(wait_for_exit(app), 0);
    }
    // The program ends without tearing down: every run uses the same folder
    // of tray images rather than leaving one behind each time.
    std::vector<std::string> tray_folders;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("voxtrellis-tray")) tray_folders.push_back(name);
    }
    EXPECT_EQ(tray_folders, std::vector<std::string>{"voxtrellis-tray"});
}

TEST_F(VoxtrellisDesktopTest, ASecondStartShowsTheFirstInstancesMainWindow) {
    leave_probe_mode();
    data = root / "home/.local/share/Voxtrellis";  // where the XDG folders put it
    const pid_t first = start({"--hidden"});
    ASSERT_TRUE(ready()) << log();
    ASSERT_FALSE(top_window("Voxtrellis")->viewable);
    const pid_t second = start({"--hidden"});
    EXPECT_EQ(wait_for_exit(second), 0);
    EXPECT_TRUE(testing::eventually([] { return top_window("Voxtrellis")->viewable; }, busy_bound));
    kill(first, SIGTERM);
    EXPECT_EQ(wait_for_exit(first), 0);
}

}  // namespace
}  // namespace vox
