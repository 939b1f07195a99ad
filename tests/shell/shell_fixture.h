#pragma once
// A temporary data folder (HOME, the XDG folders and VOXTRELLIS_DATA point
// into it), the doubles of every service the commands reach, and an App.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/app/app.h"
#include "core/keys/hook_state.h"
#include "platform/audio_host.h"
#include "platform/autostart_store.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/fake/fake_audio_host.h"
#include "platform/fake/fake_autostart_store.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_known_folders.h"
#include "platform/fake/fake_processes.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/service.h"
#include "tests/support/test_environment.h"

namespace vox::testing {

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Polls until the condition holds or a generous bound passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds bound = std::chrono::seconds(5)) {
    for (auto i = bound.count() * 100; i > 0; --i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_env::make_temp_folder("vox-shell-");
        data = root / "data";
        std::filesystem::create_directories(data);
        test_env::set("VOXTRELLIS_DATA", data);
        test_env::set("HOME", root / "home");
        test_env::set("XDG_CONFIG_HOME", root / "home/.config");
        test_env::set("XDG_DATA_HOME", root / "home/.local/share");
        test_env::set("XDG_CACHE_HOME", root / "home/.cache");
        folders.roaming = root / "roaming";
        folders.home = root / "home";
        audio.set_devices({{"b", std::string("USB-Mikrofon")}, {"a", std::string("Eingebautes Mikrofon")}}, "a");
        platform::install_service<platform::KnownFolders>(&folders);
        platform::install_service<platform::Clock>(&clock);
        platform::install_service<platform::AudioHost>(&audio);
        platform::install_service<platform::AutostartStore>(&autostart);
        platform::install_service<platform::Clipboard>(&clipboard);
        platform::install_service<platform::Processes>(&processes);
        {
            HookStateGuard state;
            *state = HookState{};
        }
        auto [tx, rx] = make_channel<ControllerEvent>();
        controller = std::move(rx);
        AudioHandle audio_handle;
        audio_handle.level = std::make_shared<std::atomic<float>>(0.0f);
        app = std::make_shared<App>(EngineHandle{}, std::move(audio_handle), Settings{}, std::vector<HistoryEntry>{},
                                    std::move(tx));
    }

    void TearDown() override {
        platform::install_service<platform::KnownFolders>(nullptr);
        platform::install_service<platform::Clock>(nullptr);
        platform::install_service<platform::AudioHost>(nullptr);
        platform::install_service<platform::AutostartStore>(nullptr);
        platform::install_service<platform::Clipboard>(nullptr);
        platform::install_service<platform::Processes>(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // A normal start: the data folder in the roaming folder, autostart real.
    void leave_probe_mode() {
        test_env::unset("VOXTRELLIS_DATA");
        data = root / "roaming" / "Voxtrellis";
    }

    std::string settings_file() const { return file_text(data / "settings.json"); }
    std::string history_file() const { return file_text(data / "history.json"); }
    std::string log() const { return file_text(data / "voxtrellis.log"); }

    static std::vector<HistoryEntry> entries(uint64_t count) {
        std::vector<HistoryEntry> list;
        for (uint64_t i = count; i > 0; --i)
            list.push_back({1000 + i, "Text " + std::to_string(i), 900, 120, "Modell"});
        return list;
    }

    std::filesystem::path root;
    std::filesystem::path data;
    platform::FakeKnownFolders folders;
    platform::FakeClock clock{1'700'000'000'000};
    platform::FakeAudioHost audio;
    platform::FakeAutostartStore autostart;
    platform::FakeClipboard clipboard;
    platform::FakeProcesses processes;
    Receiver<ControllerEvent> controller;
    AppRef app;
};

}  // namespace vox::testing
