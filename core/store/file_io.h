#pragma once
// Whole-file reads and writes of the store's files.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace vox {

struct FileRead {
    enum class Outcome { read, missing, failed };
    Outcome outcome = Outcome::failed;
    std::string bytes;  // when read
    std::string error;  // when failed
};

// "missing" only when nothing exists at the path; a folder of that name or a
// refused access is a failure.
FileRead read_file(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside the target, flushes it to the
// disk and renames it over the target, so that a crash, a power cut or a
// full disk leaves the previous file whole.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files of replace_file for this path that an
// interrupted write left behind (older than a minute).
void remove_stale_temporary_files(const std::filesystem::path& path);

// Copies a file that a reader rejected to "<name>.bad" (before the next write
// replaces it) and logs one line naming the file and the reader's error.
void keep_rejected_file(const std::filesystem::path& path, const std::string& reader_error);

// Logs one line naming a file that could not be read and why.
void log_unreadable_file(const std::filesystem::path& path, const std::string& error);

}  // namespace vox
