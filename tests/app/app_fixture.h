#pragma once
// A data folder of its own (VOXTRELLIS_DATA, HOME and the XDG folders point
// into a temporary folder), an App with default settings and the recording
// desktop double as the application handle.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/app/app.h"
#include "core/app/app_handle.h"
#include "platform/fake/fake_desktop.h"
#include "tests/support/test_environment.h"

namespace vox::test {

// One double for the whole test program, as the handle is set only once; it
// lives to the very end, as detached threads may still publish at exit.
inline platform::FakeDesktop& shared_desktop() {
    static platform::FakeDesktop* desktop = new platform::FakeDesktop;
    return *desktop;
}

class TempHome {
public:
    TempHome() {
        root_ = test_env::make_temp_folder("vox-app-");
        std::filesystem::create_directories(models());
        test_env::set("VOXTRELLIS_DATA", data());
        test_env::set("HOME", root_ / "home");
        test_env::set("XDG_CONFIG_HOME", root_ / "home" / ".config");
        test_env::set("XDG_DATA_HOME", root_ / "home" / ".local" / "share");
        test_env::set("XDG_CACHE_HOME", root_ / "home" / ".cache");
    }
    ~TempHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path models() const { return data() / "models"; }

    std::string log() const {
        std::ifstream in(data() / "voxtrellis.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path root_;
};

inline AppRef make_app(EngineHandle engine = {}) {
    return std::make_shared<App>(std::move(engine), AudioHandle{}, Settings{}, std::vector<HistoryEntry>{},
                                 Sender<ControllerEvent>{});
}

// Installs the shared desktop as the handle, with the tray icon "main".
inline platform::FakeDesktop& connected_desktop() {
    platform::FakeDesktop& desktop = shared_desktop();
    static const bool connected = [&] {
        desktop.add_tray_icon("main");
        set_app_handle(&desktop);
        return true;
    }();
    (void)connected;
    desktop.clear();
    return desktop;
}

}  // namespace vox::test
