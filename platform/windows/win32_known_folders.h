#pragma once
// Per-user folders from the shell's known-folder store.
#include "platform/known_folders.h"

namespace vox::platform {

class Win32KnownFolders : public KnownFolders {
public:
    std::optional<std::filesystem::path> roaming_app_data() override;
    std::optional<std::filesystem::path> profile() override;
    // The current user's local (not roaming) application-data folder, for
    // caches; none when the system cannot say.
    std::optional<std::filesystem::path> local_app_data();
};

}  // namespace vox::platform
