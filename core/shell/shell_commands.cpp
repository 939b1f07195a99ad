/*
 * Builds the table of page commands, each a name, a flag and a handler taking JSON arguments. The
 * flag is true for the six that answer with the state snapshot and false for the six that answer
 * null. Handlers check arguments with the command_args helpers and turn a failed check or action
 * into a rejection carrying its error text. Handlers that need the app capture the shared AppRef
 * by value, so the table keeps the app alive.
 */
#include "core/shell/shell_commands.h"

#include <thread>

#include "core/keys/hook_state.h"
#include "core/keys/text_insertion.h"
#include "core/models/download.h"
#include "core/shell/command_args.h"
#include "core/shell/settings_update.h"
#include "core/shell/state_snapshot.h"
#include "core/store/data_dir.h"
#include "core/store/history.h"
#include "core/util/path_text.h"
#include "platform/desktop_host.h"
#include "platform/process.h"
#include "platform/service.h"

namespace vox {

using nlohmann::json;

namespace {

CommandAnswer snapshot_answer(App& app) { return {true, snapshot_text(build_state_snapshot(app))}; }

CommandAnswer toggle_record(App& app) {
    auto controller = app.controller.lock();
    // The event is sent while the controller lock is held.
    controller->send(controller_event::Toggle{});
    return CommandAnswer::null();
}

CommandAnswer capture_hotkey(App& app, const json& args) {
    auto target = string_arg(args, "capture_hotkey", "target");
    if (!target) return CommandAnswer::rejection(target.error());
    // The target is stored before capture begins, so it is already set when capture starts.
    app.capture_target.set(std::move(*target));
    begin_capture();
    return CommandAnswer::null();
}

CommandAnswer copy_text(const json& args) {
    auto text = string_arg(args, "copy_text", "text");
    if (!text) return CommandAnswer::rejection(text.error());
    auto copied = set_clipboard_text(*text);
    if (!copied) return CommandAnswer::rejection(copied.error());
    return CommandAnswer::null();
}

CommandAnswer open_models_dir() {
    const std::string folder = path_to_utf8(models_dir());
    // Without a process service nothing opens, and the command still answers null.
    if (platform::has_service<platform::Processes>()) {
        (void)platform::service<platform::Processes>().open_folder(folder);
    }
    return CommandAnswer::null();
}

CommandAnswer quit_app() {
    if (platform::has_service<platform::DesktopHost>()) {
        platform::service<platform::DesktopHost>().request_exit(0);
    } else {
        // Without a host the process ends at once, skipping exit handlers and destructors.
        std::_Exit(0);
    }
    return CommandAnswer::null();
}

CommandAnswer save_settings_command(const AppRef& app, const json& args) {
    auto settings = decode_settings_argument(args, "save_settings");
    if (!settings) return CommandAnswer::rejection(settings.error());
    // Decode and save failures both become rejections; on success save_settings has already built
    // the snapshot.
    auto saved = save_settings(app, std::move(*settings));
    if (!saved) return CommandAnswer::rejection(saved.error());
    return {true, snapshot_text(*saved)};
}

CommandAnswer delete_history(App& app, const json& args) {
    auto id = u64_arg(args, "delete_history", "id");
    if (!id) return CommandAnswer::rejection(id.error());
    {
        auto history = app.history.lock();
        // Removes every entry with that id; an unknown id leaves the list as it is, but the file
        // is still written.
        std::erase_if(*history, [&](const HistoryEntry& entry) { return entry.id == *id; });
        save_history(*history);
    }
    // The block releases the history lock first, because building the snapshot takes it again.
    return snapshot_answer(app);
}

CommandAnswer clear_history(App& app) {
    {
        auto history = app.history.lock();
        history->clear();
        save_history(*history);
    }
    return snapshot_answer(app);
}

CommandAnswer download_model(const AppRef& app, const json& args) {
    auto id = string_arg(args, "download_model", "id");
    if (!id) return CommandAnswer::rejection(id.error());
    auto started = start_download(*id, app);
    if (!started) return CommandAnswer::rejection(started.error());
    return snapshot_answer(*app);
}

CommandAnswer cancel_download(App& app) {
    cancel_download_request();
    // Waits 600 ms so the downloader can react to the cancel before its status is read into the
    // snapshot.
    std::this_thread::sleep_for(cancel_download_settle);
    return snapshot_answer(app);
}

}  // namespace

std::vector<CommandSpec> shell_commands(const AppRef& app) {
    return {
        {"get_state", true, [app](const json&) { return snapshot_answer(*app); }},
        {"save_settings", true, [app](const json& args) { return save_settings_command(app, args); }},
        {"toggle_record", false, [app](const json&) { return toggle_record(*app); }},
        {"capture_hotkey", false, [app](const json& args) { return capture_hotkey(*app, args); }},
        {"cancel_capture", false,
         [](const json&) {
             cancel_capture();
             return CommandAnswer::null();
         }},
        {"copy_text", false, [](const json& args) { return copy_text(args); }},
        {"delete_history", true, [app](const json& args) { return delete_history(*app, args); }},
        {"clear_history", true, [app](const json&) { return clear_history(*app); }},
        {"download_model", true, [app](const json& args) { return download_model(app, args); }},
        {"cancel_download", true, [app](const json&) { return cancel_download(*app); }},
        {"open_models_dir", false, [](const json&) { return open_models_dir(); }},
        {"quit_app", false, [](const json&) { return quit_app(); }},
    };
}

}  // namespace vox
