/*
 * Flushes one file's buffers to disk through a handle opened for writing. Folders need no work.
 */
#include "platform/windows/win32_file_flush.h"

#include <windows.h>

#include "platform/windows/win32_error.h"
#include "platform/windows/win32_handle.h"

namespace vox::platform {

// The file must already exist. Read and write sharing lets the open succeed while others hold the
// file, and any failure returns the thread's last Win32 error.
Result<void> Win32FileFlush::flush_file(const std::filesystem::path& path) {
    const Win32Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_win32_error();
    if (!FlushFileBuffers(file.get())) return last_win32_error();
    return {};
}

void Win32FileFlush::flush_folder(const std::filesystem::path&) {}

}  // namespace vox::platform
