/*
 * Builds ordered JSON for the engine and device info, with keys written in each struct's field
 * order.
 */
#include "core/engine/engine_types.h"

namespace vox {

nlohmann::ordered_json to_json(const EngineInfo& info) {
    nlohmann::ordered_json json;
    json["model_path"] = info.model_path;
    json["arch"] = info.arch;
    json["variant"] = info.variant;
    json["backend"] = info.backend;
    json["device"] = info.device;
    // The language list becomes a JSON array of strings.
    json["languages"] = info.languages;
    json["language_detect"] = info.language_detect;
    json["load_ms"] = info.load_ms;
    return json;
}

nlohmann::ordered_json to_json(const DeviceInfo& device) {
    nlohmann::ordered_json json;
    json["name"] = device.name;
    json["kind"] = device.kind;
    json["description"] = device.description;
    return json;
}

}  // namespace vox
