#pragma once
// Brings the program up in its fixed order and hands the main thread to the
// desktop host's event loop.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "core/keys/hook_state.h"
#include "platform/desktop_host.h"

namespace vox {

// The worker threads start-up starts, each given what its step hands over.
// An empty one is skipped (tests leave out what they do not watch).
struct StartupThreads {
    std::function<EngineHandle()> start_engine;
    std::function<AudioHandle()> start_audio;
    std::function<void(Sender<HookEvent>)> start_hotkey;
    std::function<void(Receiver<HookEvent>, Sender<ControllerEvent>)> start_forwarder;
    std::function<void(Receiver<ControllerEvent>, AppRef)> start_controller;
    std::function<void(AppRef)> start_overlay_ticker;
    std::function<void(Sender<ControllerEvent>, float seconds)> start_autorun;
    std::function<void(AppRef)> start_watchdog;
    std::function<void(AppRef)> start_startup_devices;
    std::function<void(std::string id, AppRef)> start_test_download;
};

// "--hidden" as a whole argument, the program's path included.
bool hidden_flag(const std::vector<std::string>& args);

// Runs start-up and the event loop; returns the exit code.
int run_voxtrellis(const std::vector<std::string>& args, const StartupThreads& threads, platform::DesktopHost& host,
                   std::vector<platform::EmbeddedPage> pages);

}  // namespace vox
