/*
 * Gathers everything the pages show into a StateSnapshot. Status, devices, engine info, engine
 * error and history are read under their locks; model scans, microphones, catalog and download
 * status are added, and the settings are copied. to_json writes the snapshot in a fixed key order
 * with null for absent optional parts, and snapshot_text dumps it as one compact line.
 */
#include "core/shell/state_snapshot.h"

#include "core/audio/microphone_list.h"
#include "core/keys/key_names.h"
#include "core/models/model_scan.h"
#include "core/shell/app_config.h"
#include "core/store/data_dir.h"
#include "core/store/settings_file.h"
#include "core/util/path_text.h"
#include "core/util/utf8.h"

namespace vox {

using nlohmann::ordered_json;

StateSnapshot build_state_snapshot(App& app) {
    StateSnapshot snapshot;
    // The settings are copied before the locks are taken, so they are not part of the same
    // instant.
    snapshot.settings = clone_settings(app);
    snapshot.version = app_version;
    snapshot.hotkey_labels = combo_display_text(snapshot.settings.hotkey);
    snapshot.cancel_labels = combo_display_text(snapshot.settings.cancel_key);
    // Status, devices, engine, engine error and history from one instant: the
    // five locks are held together, taken in this order everywhere.
    auto status = app.status.lock();
    snapshot.status = *status;
    // The model scan, and later the microphone list, run while the earlier locks are still held.
    snapshot.models = scan_models();
    auto devices = app.devices.lock();
    snapshot.devices = *devices;
    snapshot.microphones = list_microphones();
    auto engine = app.engine_info.lock();
    snapshot.engine = *engine;
    auto engine_error = app.engine_error.lock();
    snapshot.engine_error = *engine_error;
    auto history = app.history.lock();
    snapshot.history = *history;
    snapshot.models_dir = lossy_utf8(path_to_utf8(models_dir()));
    snapshot.catalog = list_catalog();
    snapshot.download = download_status();
    return snapshot;
}

template <class T>
static ordered_json array_of(const std::vector<T>& items) {
    ordered_json array = ordered_json::array();
    for (const T& item : items) array.push_back(to_json(item));
    return array;
}

template <class T>
static ordered_json optional_of(const std::optional<T>& value) {
    // An absent value becomes JSON null, so each key is always present.
    return value ? ordered_json(to_json(*value)) : ordered_json(nullptr);
}

ordered_json to_json(const StateSnapshot& s) {
    ordered_json json = ordered_json::object();
    json["version"] = s.version;
    json["settings"] = to_json(s.settings);
    json["status"] = to_json(s.status);
    json["models"] = array_of(s.models);
    json["devices"] = array_of(s.devices);
    json["microphones"] = s.microphones;
    json["engine"] = optional_of(s.engine);
    // The error text is written as a plain string, not through to_json.
    json["engine_error"] = s.engine_error ? ordered_json(*s.engine_error) : ordered_json(nullptr);
    json["history"] = array_of(s.history);
    json["hotkey_labels"] = s.hotkey_labels;
    json["cancel_labels"] = s.cancel_labels;
    json["models_dir"] = s.models_dir;
    json["catalog"] = array_of(s.catalog);
    json["download"] = optional_of(s.download);
    return json;
}

std::string snapshot_text(const StateSnapshot& snapshot) {
    // Compact output with no indentation; invalid UTF-8 is replaced with U+FFFD instead of making
    // dump throw.
    return to_json(snapshot).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace vox
