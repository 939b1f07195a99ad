/*
 * One model file found by a scan, with the label of the place it was found and its JSON form.
 */
#pragma once
// One model file found on disk.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace vox {

inline constexpr const char* models_folder_label = "Voxtrellis-Ordner";
inline constexpr const char* hub_cache_label = "HuggingFace-Cache";

struct FoundModel {
    std::string path;
    std::string name;
    std::string file;
    // Whole mebibytes, rounded down by the scan.
    uint64_t size_mb = 0;
    std::string source;
};

nlohmann::ordered_json to_json(const FoundModel& model);

}  // namespace vox
