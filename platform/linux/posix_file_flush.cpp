#include "platform/linux/posix_file_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/errno_text.h"

namespace vox::platform {

namespace {

// errno of fsync on the opened path, 0 on success.
int sync_path(const std::filesystem::path& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    while (fsync(fd) != 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    close(fd);
    return error;
}

}  // namespace

Result<void> PosixFileFlush::flush_file(const std::filesystem::path& path) {
    if (const int error = sync_path(path, O_WRONLY); error != 0) return err(errno_text(error));
    return {};
}

void PosixFileFlush::flush_folder(const std::filesystem::path& folder) {
    (void)sync_path(folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace vox::platform
