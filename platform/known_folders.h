#pragma once
// Where the system keeps per-user folders.
#include <filesystem>
#include <optional>

namespace vox::platform {

class KnownFolders {
public:
    virtual ~KnownFolders() = default;

    // The current user's roaming application-data folder; none when the
    // system cannot say.
    virtual std::optional<std::filesystem::path> roaming_app_data() = 0;
    // The current user's profile (home) folder; none when the system cannot say.
    virtual std::optional<std::filesystem::path> profile() = 0;
};

}  // namespace vox::platform
