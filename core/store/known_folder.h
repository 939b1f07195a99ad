#pragma once
// The known folders through the installed platform backend. Without a
// backend (a test that installed none) the system "cannot say".
#include <filesystem>
#include <optional>

namespace vox {

std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> profile_dir();

}  // namespace vox
