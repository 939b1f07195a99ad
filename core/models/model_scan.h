#pragma once
// The model files on disk, found anew on every call: the models folder of the
// data folder first, then the snapshot folders of the model hub's local cache.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/models/found_model.h"

namespace vox {

// Files below this size are no usable models (stubs, leftovers).
inline constexpr uint64_t min_model_bytes = 20ull * 1024 * 1024;

// Both places of this installation, sorted by display name.
std::vector<FoundModel> scan_models();

// The same walk over given places; hub_folder is the cache's "hub" folder,
// left out when absent.
std::vector<FoundModel> scan_model_folders(const std::filesystem::path& models_folder,
                                           const std::optional<std::filesystem::path>& hub_folder);

// Appends candidate to list when it passes every test of a model file.
void inspect_model_file(std::vector<FoundModel>& list, std::filesystem::path candidate, const std::string& label);

std::optional<FoundModel> find_found_model(std::vector<FoundModel> list, const std::string& path);

}  // namespace vox
