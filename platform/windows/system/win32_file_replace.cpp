#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/file_replace.h"

namespace vox::platform {

namespace {

// Virus scanners and the search indexer open a file that was just written
// for a moment, and an editor may hold the target: such a refusal usually
// passes within a fraction of a second.
constexpr auto kRetryFor = std::chrono::milliseconds(1000);
constexpr auto kRetryPause = std::chrono::milliseconds(25);

bool passing_refusal(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace

// std::filesystem::rename of MinGW's library refuses an existing target.
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto give_up = std::chrono::steady_clock::now() + kRetryFor;
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD error = GetLastError();
        if (!passing_refusal(error) || std::chrono::steady_clock::now() >= give_up) {
            return std::error_code(int(error), std::system_category());
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace vox::platform
