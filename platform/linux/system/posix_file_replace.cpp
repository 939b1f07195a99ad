#include "platform/file_replace.h"

namespace vox::platform {

// rename replaces an existing file in one step on POSIX systems.
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
}

}  // namespace vox::platform
