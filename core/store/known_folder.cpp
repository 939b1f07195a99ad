#include "core/store/known_folder.h"

#include "platform/known_folders.h"
#include "platform/service.h"

namespace vox {

std::optional<std::filesystem::path> roaming_app_data_dir() {
    if (!platform::has_service<platform::KnownFolders>()) return std::nullopt;
    return platform::service<platform::KnownFolders>().roaming_app_data();
}

std::optional<std::filesystem::path> profile_dir() {
    if (!platform::has_service<platform::KnownFolders>()) return std::nullopt;
    return platform::service<platform::KnownFolders>().profile();
}

}  // namespace vox
