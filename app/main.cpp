// Voxtrellis: installs the backends of the platform services of the system it
// runs on and runs the program's start-up on the main thread.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/embedded_pages.h"
#include "app/platform_entry.h"
#include "core/audio/audio_handle.h"
#include "core/dictation/controller.h"
#include "core/dictation/hotkey_forward.h"
#include "core/dictation/test_hooks.h"
#include "core/engine/engine_handle.h"
#include "core/keys/hotkey_thread.h"
#include "core/models/download.h"
#include "core/models/model_load.h"
#include "core/shell/overlay_ticker.h"
#include "core/shell/startup.h"
#include "core/util/named_thread.h"
#include "platform/environment.h"

namespace {

using namespace vox;

StartupThreads worker_threads() {
    StartupThreads threads;
    threads.start_engine = start_engine;
    threads.start_audio = start_audio;
    threads.start_hotkey = start_hotkey;
    threads.start_forwarder = start_hotkey_forwarder;
    threads.start_controller = [](Receiver<ControllerEvent> events, AppRef app) {
        start_controller(std::move(app), std::move(events));
    };
    threads.start_overlay_ticker = start_overlay_ticker;
    threads.start_autorun = [](Sender<ControllerEvent> controller, float seconds) {
        spawn_detached(std::nullopt, [controller, seconds] { autorun_thread(controller, seconds); });
    };
    threads.start_watchdog = [](AppRef app) { spawn_detached(std::nullopt, [app] { watchdog_thread(app); }); };
    threads.start_startup_devices = [](AppRef app) {
        spawn_detached(std::nullopt, [app] { startup_devices_thread(app); });
    };
    threads.start_test_download = [](std::string id, AppRef app) {
        spawn_detached(std::nullopt, [id, app] { test_download_thread(id, app); });
    };
    return threads;
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform_can_start()) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
    set_current_thread_name("main");
    install_platform_backends();
    const std::vector<std::string> args = platform::command_line(argc, argv);
    int code = 101;
    run_guarded([&] { code = run_voxtrellis(args, worker_threads(), platform_desktop_host(), embedded_pages()); });
    // Worker threads run until the very end; nothing is torn down under them.
    finish_platform();
    std::fflush(nullptr);
    std::_Exit(code);
}
