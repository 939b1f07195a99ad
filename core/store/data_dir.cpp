#include "core/store/data_dir.h"

#include <cstdlib>
#include <system_error>

#include "core/store/known_folder.h"

namespace vox {

namespace {

const char* probe_data_value() {
    const char* value = std::getenv("VOXTRELLIS_DATA");
    return value && *value ? value : nullptr;
}

std::filesystem::path chosen_data_dir() {
    if (const char* value = probe_data_value()) return std::filesystem::path(value);
    auto roaming = roaming_app_data_dir();
    return (roaming ? *roaming : std::filesystem::path(".")) / "Voxtrellis";
}

}  // namespace

bool probe_mode() { return probe_data_value() != nullptr; }

std::filesystem::path data_dir() {
    std::filesystem::path dir = chosen_data_dir();
    std::error_code ignored;
    std::filesystem::create_directories(dir / "models", ignored);
    return dir;
}

std::filesystem::path models_dir() { return data_dir() / "models"; }

}  // namespace vox
