/*
 * Starts the program in a fixed order: raise priority, install the panic hook, log the version,
 * load settings and history, and build the shared App. It then arms the hotkeys and starts the
 * worker threads through the injected StartupThreads, which a channel links from the hotkey thread
 * to the forwarder and on to the controller. Finally it claims the single instance, registers the
 * host, builds the command dispatcher and enters the host's event loop.
 */
#include "core/shell/startup.h"

#include <cstdlib>
#include <memory>

#include "core/dictation/test_hooks.h"
#include "core/shell/app_config.h"
#include "core/shell/command_dispatch.h"
#include "core/shell/panic_log.h"
#include "core/shell/run_events.h"
#include "core/shell/setup_hook.h"
#include "core/shell/shell_commands.h"
#include "core/store/data_dir.h"
#include "core/store/history.h"
#include "core/store/log.h"
#include "core/store/settings_file.h"
#include "core/util/panic.h"
#include "platform/priority.h"
#include "platform/service.h"

namespace vox {

namespace {

// Size of the task pool that runs the snapshot commands.
constexpr std::size_t snapshot_workers = 4;

template <class F, class... Args>
void start(const F& step, Args&&... args) {
    // An empty std::function tests false, so a missing starter is skipped.
    if (step) step(std::forward<Args>(args)...);
}

RunEventKind kind_of(const platform::RunEvent& event) {
    // Any kind other than exit_requested counts as an exit and logs "Beendet".
    return event.kind == platform::RunEvent::Kind::exit_requested ? RunEventKind::exit_requested : RunEventKind::exit;
}

platform::HostHandlers host_handlers(platform::DesktopHost& host, const AppRef& app, bool hidden,
                                     std::shared_ptr<CommandDispatcher> dispatcher) {
    platform::HostHandlers handlers;
    handlers.invoke = [dispatcher](platform::CommandCall call) {
        dispatcher->answer_call(call.name, call.args_json, call.answer);
    };
    // The host is captured by reference and must outlive these handlers.
    handlers.close_requested = [&host](const std::string& label) { return on_main_window_event(host, label); };
    handlers.tray_menu = [&host](const std::string& item) { on_tray_menu_event(host, item); };
    handlers.tray_left_click = [&host] { on_tray_icon_event(host); };
    handlers.setup = [&host, app, hidden] { return setup_app(host, app, hidden); };
    handlers.run_event = [](const platform::RunEvent& event) { on_run_event(kind_of(event), event.code); };
    return handlers;
}

}  // namespace

bool hidden_flag(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--hidden") return true;
    }
    return false;
}

int run_voxtrellis(const std::vector<std::string>& args, const StartupThreads& threads, platform::DesktopHost& host,
                   std::vector<platform::EmbeddedPage> pages) {
    if (platform::has_service<platform::Priority>()) {
        (void)platform::service<platform::Priority>().raise_process_priority();
    }
    install_panic_hook();
    append_log(std::string("Start, Version ") + app_version);
    auto [controller_tx, controller_rx] = make_channel<ControllerEvent>();
    Settings settings = load_settings();
    std::vector<HistoryEntry> history = load_history();
    // A missing starter leaves a default-constructed handle in App.
    EngineHandle engine = threads.start_engine ? threads.start_engine() : EngineHandle{};
    AudioHandle audio = threads.start_audio ? threads.start_audio() : AudioHandle{};
    auto app = std::make_shared<App>(std::move(engine), std::move(audio), std::move(settings), std::move(history),
                                     controller_tx);
    const bool hidden = hidden_flag(args);
    {
        auto stored = app->settings.lock();
        // Armed before the hotkey thread starts, with the combinations just loaded.
        set_hotkeys(stored->hotkey, stored->cancel_key);
    }
    const bool probe = probe_mode();
    auto [hook_tx, hook_rx] = make_channel<HookEvent>();
    // In probe mode no thread sends on the hook channel, but the forwarder below still starts.
    if (!probe) {
        start(threads.start_hotkey, std::move(hook_tx));
    } else {
        append_log("Probelauf mit eigenem Datenordner: kein Tastenkürzel, normale App bleibt unberührt");
    }
    start(threads.start_forwarder, std::move(hook_rx), controller_tx);
    start(threads.start_controller, std::move(controller_rx), app);
    start(threads.start_overlay_ticker, app);
    if (auto seconds = autorun_setting()) start(threads.start_autorun, controller_tx, *seconds);
    if (test_wav_setting()) start(threads.start_watchdog, app);
    start(threads.start_startup_devices, app);
    if (auto id = environment_text("VOXTRELLIS_TEST_DOWNLOAD")) start(threads.start_test_download, *id, app);

    // A second instance returns 0 here, after the worker threads have started; probe mode skips
    // the claim so it can run beside the normal app.
    if (!probe && !host.claim_single_instance(args, [&host](std::vector<std::string> given, std::string cwd) {
            on_second_instance(host, given, cwd);
        })) {
        return 0;
    }
    // Registered only after the claim succeeds, so quit_app in a losing instance would fall back
    // to an immediate exit.
    platform::install_service<platform::DesktopHost>(&host);
    // Static, so the pool outlives the dispatcher handed to the host.
    static TaskPool pool(snapshot_workers);
    auto dispatcher = std::make_shared<CommandDispatcher>(shell_commands(app), pool);
    platform::AppContext context = generate_context(std::move(pages));
    auto built = host.build(context, host_handlers(host, app, hidden, dispatcher));
    // A failed build ends the program through panic, which the hook installed earlier writes to
    // the log.
    if (!built) panic("Voxtrellis konnte nicht starten: " + built.error());
    return host.run();
}

}  // namespace vox
