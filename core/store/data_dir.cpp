/*
 * Picks the data folder from VOXTRELLIS_DATA or the roaming folder. Probe mode is decided by the
 * same check on that variable, so an empty value counts as unset in both places.
 */
#include "core/store/data_dir.h"

#include <optional>
#include <string>
#include <system_error>

#include "core/store/known_folder.h"
#include "core/util/path_text.h"
#include "platform/environment.h"

namespace vox {

namespace {

std::optional<std::string> probe_data_value() {
    std::optional<std::string> value = platform::environment_variable("VOXTRELLIS_DATA");
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::filesystem::path chosen_data_dir() {
    if (const std::optional<std::string> value = probe_data_value()) return path_from_utf8(*value);
    auto roaming = roaming_app_data_dir();
    return (roaming ? *roaming : std::filesystem::path(".")) / "Voxtrellis";
}

}  // namespace

bool probe_mode() { return probe_data_value().has_value(); }

std::filesystem::path data_dir() {
    std::filesystem::path dir = chosen_data_dir();
    // Creation errors are dropped so that data_dir never fails; a problem with the folder shows up
    // only when a file there is read or written.
    std::error_code ignored;
    std::filesystem::create_directories(dir / "models", ignored);
    return dir;
}

std::filesystem::path models_dir() { return data_dir() / "models"; }

}  // namespace vox
