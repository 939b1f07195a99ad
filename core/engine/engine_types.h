#pragma once
// What the engine thread reports to the rest of the program: the loaded
// model, the compute devices and the answer to a final transcription.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vox {

struct EngineInfo {
    std::string model_path;
    std::string arch;
    std::string variant;
    std::string backend;
    std::string device;
    std::vector<std::string> languages;
    bool language_detect = false;
    std::uint64_t load_ms = 0;

    bool operator==(const EngineInfo&) const = default;
};

struct DeviceInfo {
    std::string name;
    std::string kind;
    std::string description;

    bool operator==(const DeviceInfo&) const = default;
};

struct TranscribedText {
    std::string text;
    std::uint64_t took_ms = 0;

    bool operator==(const TranscribedText&) const = default;
};

// Keys in field order, as the pages receive them.
nlohmann::ordered_json to_json(const EngineInfo& info);
nlohmann::ordered_json to_json(const DeviceInfo& device);

}  // namespace vox
