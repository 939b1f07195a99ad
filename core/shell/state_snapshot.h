#pragma once
// Everything the pages show, in one record, built anew for every call.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/models/catalog.h"
#include "core/models/download.h"
#include "core/models/found_model.h"

namespace vox {

struct StateSnapshot {
    std::string version;
    Settings settings;
    StatusInfo status;
    std::vector<FoundModel> models;
    std::vector<DeviceInfo> devices;
    std::vector<std::string> microphones;
    std::optional<EngineInfo> engine;
    std::optional<std::string> engine_error;
    std::vector<HistoryEntry> history;
    std::vector<std::string> hotkey_labels;
    std::vector<std::string> cancel_labels;
    std::string models_dir;
    std::vector<CatalogEntry> catalog;
    std::optional<DownloadProgress> download;
};

StateSnapshot build_state_snapshot(App& app);

nlohmann::ordered_json to_json(const StateSnapshot& snapshot);

// The compact JSON text the pages receive.
std::string snapshot_text(const StateSnapshot& snapshot);

}  // namespace vox
