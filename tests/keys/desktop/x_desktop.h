#pragma once
// What the desktop tests of the keyboard layer share: running commands and
// programs, waiting for a condition, reading files, and a private X server.
#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/keys/desktop/x_server_exit.h"
#include "tests/keys/log_capture.h"

extern char** environ;

namespace vox::test {

inline std::string capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 0;
    return pid;
}

// A private Xvfb through scripts/test-x; DISPLAY names it.
struct XServer {
    std::string display;
    std::string pid;

    XServer() {
        std::istringstream started(capture("bash " VOX_SOURCE_DIR "/scripts/test-x start"));
        started >> display >> pid;
        setenv("DISPLAY", display.c_str(), 1);
    }
    void stop() const { capture("bash " VOX_SOURCE_DIR "/scripts/test-x stop " + pid); }
};

// The X server and a temporary folder of a test program, with the data
// folder, HOME and the XDG folders in temporary places.
struct TestDesktop {
    XServer x_server;
    std::filesystem::path folder;

    explicit TestDesktop(const std::string& name) {
        use_temporary_data_dir();
        folder = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
    }

    // The backends keep their connections until the process ends; Xlib
    // ends the process when the server goes, so it ends it with the tests'
    // own verdict.
    void stop() const {
        std::filesystem::remove_all(folder);
        exit_when_x_server_goes(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
        x_server.stop();
    }
};

// The one desktop of a test program, made at the first call and stopped
// when the program ends.
template <typename Desktop>
Desktop& the_desktop() {
    static Desktop* made = nullptr;
    if (!made) {
        made = new Desktop;
        std::atexit([] { made->stop(); });
    }
    return *made;
}

// Typing tools take keycodes without symbols as scratch space for the
// characters they type; this one holds such keycodes with a blank, all but
// the given number of them.
class ScratchKeycodesTaken {
public:
    explicit ScratchKeycodesTaken(std::size_t left_free = 0) : display_(XOpenDisplay(nullptr)) {
        int min = 0, max = 0;
        XDisplayKeycodes(display_, &min, &max);
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per_);
        std::vector<KeyCode> spare;
        for (int keycode = min; keycode <= max; ++keycode) {
            const KeySym* row = map + (keycode - min) * per_;
            if (std::all_of(row, row + per_, [](KeySym s) { return s == NoSymbol; })) {
                spare.push_back(static_cast<KeyCode>(keycode));
            }
        }
        XFree(map);
        std::vector<KeySym> blank(static_cast<std::size_t>(per_), ' ');
        for (std::size_t i = 0; i + left_free < spare.size(); ++i) {
            XChangeKeyboardMapping(display_, spare[i], per_, blank.data(), 1);
            taken_.push_back(spare[i]);
        }
        XSync(display_, False);
    }
    ~ScratchKeycodesTaken() {
        std::vector<KeySym> none(static_cast<std::size_t>(per_), NoSymbol);
        for (KeyCode keycode : taken_) XChangeKeyboardMapping(display_, keycode, per_, none.data(), 1);
        XCloseDisplay(display_);
    }
    ScratchKeycodesTaken(const ScratchKeycodesTaken&) = delete;
    ScratchKeycodesTaken& operator=(const ScratchKeycodesTaken&) = delete;
    std::size_t count() const { return taken_.size(); }

private:
    Display* display_;
    std::vector<KeyCode> taken_;
    int per_ = 0;
};

}  // namespace vox::test
