#include "core/models/model_scan.h"
#include "core/store/data_dir.h"
#include "core/store/known_folder.h"

namespace vox {

namespace {

// A probe run keeps to its own data folder and leaves the user's cache alone.
std::optional<std::filesystem::path> hub_cache_folder() {
    if (probe_mode()) return std::nullopt;
    std::optional<std::filesystem::path> profile = profile_dir();
    if (!profile) return std::nullopt;
    return *profile / ".cache" / "huggingface" / "hub";
}

}  // namespace

std::vector<FoundModel> scan_models() { return scan_model_folders(models_dir(), hub_cache_folder()); }

}  // namespace vox
