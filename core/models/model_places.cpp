#include <cstdlib>

#include "core/models/model_scan.h"

namespace vox {

namespace fs = std::filesystem;

namespace {

fs::path temporary_models_dir() {
    const char* data = std::getenv("VOXTRELLIS_DATA");
    return fs::path(data ? data : "") / "models";
}

std::optional<fs::path> hub_cache_folder() {
    const char* data = std::getenv("VOXTRELLIS_DATA");
    if (data && *data) return std::nullopt;
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return fs::path(home) / ".cache" / "huggingface" / "hub";
}

}  // namespace

std::vector<FoundModel> scan_models() { return scan_model_folders(temporary_models_dir(), hub_cache_folder()); }

}  // namespace vox
