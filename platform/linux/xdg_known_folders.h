#pragma once
// The known folders after the XDG base-directory rules: $XDG_DATA_HOME
// (else ~/.local/share) plays the roaming application-data folder and $HOME
// the profile.
#include "platform/known_folders.h"

namespace vox::platform {

class XdgKnownFolders final : public KnownFolders {
public:
    std::optional<std::filesystem::path> roaming_app_data() override;
    std::optional<std::filesystem::path> profile() override;
};

}  // namespace vox::platform
