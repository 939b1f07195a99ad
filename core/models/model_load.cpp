/*
 * Decides which model file to load and runs the load on a worker thread, publishing the result to
 * the app's engine info and error cells. Start-up stores the device list, then spawns a load. The
 * load thread picks the configured path or a scanned fallback, and either loads it or publishes
 * that no model exists. A counter of loads in flight decides when the status leaves "loading". A
 * mutex makes concurrent loads reach the engine and store their outcomes one at a time.
 */
#include "core/models/model_load.h"

#include <filesystem>
#include <system_error>

#include "core/app/app_handle.h"
#include "core/app/status.h"
#include "core/models/model_scan.h"
#include "core/store/log.h"
#include "core/store/settings_file.h"
#include "core/util/named_thread.h"
#include "core/util/panic.h"
#include "core/util/path_text.h"
#include "core/util/text.h"

namespace vox {

namespace {

// Filesystem errors are swallowed and count as no file.
bool names_existing_file(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path_from_utf8(path), error);
}

std::optional<FoundModel> fallback_model() {
    std::vector<FoundModel> found = scan_models();
    for (FoundModel& model : found) {
        // The scan is sorted by display name, so the first matching name wins.
        if (to_lower(model.file).find("vevovivoz") != std::string::npos) return std::move(model);
    }
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

// The last load to end turns a remaining "loading" into "idle".
void leave_loading_status(App& app) {
    set_status_if(
        app, [](const StatusInfo& status) { return status.state == "loading"; }, "idle", "");
}

void publish_no_model(App& app) {
    app.engine_info.set(std::nullopt);
    app.engine_error.set(std::string(no_model_text));
    // A load still in flight owns the status, so the status is left alone here.
    if (app.loading.load() == 0) leave_loading_status(app);
    emit_bare_event("refresh");
}

void store_load_outcome(App& app, const Result<EngineInfo>& result) {
    if (result) {
        const EngineInfo& info = *result;
        append_log("Modell geladen: " + info.variant + " auf " + info.backend + " (" + info.device + ") in " +
                   std::to_string(info.load_ms) + " ms");
        app.engine_info.set(info);
        app.engine_error.set(std::nullopt);
    } else {
        append_log("Modell-Fehler: " + result.error());
        app.engine_info.set(std::nullopt);
        app.engine_error.set(result.error());
    }
}

void load_model(App& app, const std::string& path) {
    std::string device;
    int32_t threads = 0;
    {
        // Device and threads are copied out so that the settings lock is not held during the long
        // load.
        auto settings = app.settings.lock();
        device = settings->device;
        threads = settings->threads;
    }
    app.loading.fetch_add(1);
    if (app.phase.load() == phase_idle) set_status(app, "loading", "");
    {
        std::lock_guard in_order(app.model_load_order);
        store_load_outcome(app, app.engine.request_model_load(path, device, threads));
    }
    // fetch_sub returns the value from before the subtraction, so 1 means this was the last load
    // in flight.
    if (app.loading.fetch_sub(1) == 1) leave_loading_status(app);
    emit_bare_event("refresh");
}

}  // namespace

std::optional<std::string> choose_model_path(App& app) {
    // The temporary lock is released before the scan starts.
    const std::string configured = app.settings.lock()->model;
    if (names_existing_file(configured)) return configured;
    std::optional<FoundModel> chosen = fallback_model();
    if (!chosen) return std::nullopt;
    {
        auto settings = app.settings.lock();
        settings->model = chosen->path;
        save_settings_file(*settings);
    }
    return chosen->path;
}

void spawn_model_load(const AppRef& app) {
    try {
        spawn_detached(std::nullopt, [app] { model_load_thread(app); });
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
}

void model_load_thread(const AppRef& app) {
    const std::optional<std::string> path = choose_model_path(*app);
    if (path) {
        load_model(*app, *path);
    } else {
        publish_no_model(*app);
    }
}

void startup_devices_thread(const AppRef& app) {
    app->devices.set(app->engine.request_devices());
    spawn_model_load(app);
}

}  // namespace vox
