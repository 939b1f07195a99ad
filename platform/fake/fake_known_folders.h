#pragma once
// Known folders that a test sets; unset means the system cannot say.
#include "platform/known_folders.h"

namespace vox::platform {

class FakeKnownFolders final : public KnownFolders {
public:
    std::optional<std::filesystem::path> roaming;
    std::optional<std::filesystem::path> home;

    std::optional<std::filesystem::path> roaming_app_data() override { return roaming; }
    std::optional<std::filesystem::path> profile() override { return home; }
};

}  // namespace vox::platform
