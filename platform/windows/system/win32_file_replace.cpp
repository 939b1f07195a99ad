#include <windows.h>

#include "platform/file_replace.h"

namespace vox::platform {

// std::filesystem::rename of MinGW's library refuses an existing target.
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    return std::error_code(int(GetLastError()), std::system_category());
}

}  // namespace vox::platform
