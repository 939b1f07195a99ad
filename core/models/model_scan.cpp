/*
 * Finds model files in the models folder and in the hub cache's repository/snapshots/revision
 * folders. Each candidate is filtered by name, by followed size and by a minimum size, and is
 * dropped if its file name was already listed. The models folder is walked first, so its file wins
 * over a cache file with the same name. The stable sort by display name keeps that walk order
 * among equal names. An unreadable folder or file simply contributes nothing.
 */
#include "core/models/model_scan.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "core/models/model_name.h"
#include "core/util/path_text.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vox {

namespace fs = std::filesystem;

namespace {

// Calls visit for every readable entry of folder; an unreadable folder or
// entry contributes nothing.
void for_each_entry(const fs::path& folder, const std::function<void(const fs::path&)>& visit) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        // An error while advancing ends the walk, keeping the entries already visited.
        if (error) return;
        visit(it->path());
    }
}

// Links are followed; anything but a regular file counts as size 0.
std::optional<uint64_t> followed_size(const fs::path& candidate) {
    std::error_code error;
    const fs::file_status status = fs::status(candidate, error);
    // A broken link fails here, and the file is skipped.
    if (error) return std::nullopt;
    if (!fs::is_regular_file(status)) return 0;
    const uintmax_t size = fs::file_size(candidate, error);
    if (error) return std::nullopt;
    return size;
}

bool has_model_file_name(const std::string& file_name) {
    const std::string lower = to_lower(file_name);
    // The check is case-insensitive, and any name containing "vad" is left out.
    return lower.ends_with(".gguf") && lower.find("vad") == std::string::npos;
}

void scan_hub_cache(std::vector<FoundModel>& list, const fs::path& hub_folder) {
    for_each_entry(hub_folder, [&](const fs::path& repository) {
        for_each_entry(repository / "snapshots", [&](const fs::path& revision) {
            for_each_entry(revision,
                           [&](const fs::path& candidate) { inspect_model_file(list, candidate, hub_cache_label); });
        });
    });
}

}  // namespace

void inspect_model_file(std::vector<FoundModel>& list, fs::path candidate, const std::string& label) {
    const std::string file_name = lossy_utf8(path_to_utf8(candidate.filename()));
    if (!has_model_file_name(file_name)) return;
    const std::optional<uint64_t> size = followed_size(candidate);
    // The minimum also drops non-regular entries, which report size 0.
    if (!size || *size < min_model_bytes) return;
    const bool known = std::any_of(list.begin(), list.end(), [&](const FoundModel& m) { return m.file == file_name; });
    if (known) return;
    list.push_back(
        {lossy_utf8(path_to_utf8(candidate)), model_display_name(file_name), file_name, *size / (1024 * 1024), label});
}

std::vector<FoundModel> scan_model_folders(const fs::path& models_folder, const std::optional<fs::path>& hub_folder) {
    std::vector<FoundModel> list;
    for_each_entry(models_folder,
                   [&](const fs::path& candidate) { inspect_model_file(list, candidate, models_folder_label); });
    if (hub_folder) scan_hub_cache(list, *hub_folder);
    std::stable_sort(list.begin(), list.end(),
                     [](const FoundModel& a, const FoundModel& b) { return model_name_less(a.name, b.name); });
    return list;
}

// The list is taken by value so that the match can be moved out.
std::optional<FoundModel> find_found_model(std::vector<FoundModel> list, const std::string& path) {
    for (FoundModel& model : list) {
        if (model.path == path) return std::move(model);
    }
    return std::nullopt;
}

nlohmann::ordered_json to_json(const FoundModel& model) {
    // ordered_json keeps the keys in the order written here.
    return {{"path", model.path},
            {"name", model.name},
            {"file", model.file},
            {"size_mb", model.size_mb},
            {"source", model.source}};
}

}  // namespace vox
