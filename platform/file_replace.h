#pragma once
// Moving a file onto a name that may already be taken, replacing the file
// there in one step (the atomic writes and the download's last step).
#include <filesystem>
#include <system_error>

namespace vox::platform {

// The error is the system's; on success the old file at to is gone.
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vox::platform
