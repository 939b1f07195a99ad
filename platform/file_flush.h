#pragma once
// Putting written data on the disk before a rename relies on it: some file
// systems commit a rename before the data of the renamed file, and after a
// power cut the replaced file is then empty.
#include <filesystem>

#include "core/util/result.h"

namespace vox::platform {

class FileFlush {
public:
    virtual ~FileFlush() = default;

    // Writes the file's data to the disk; an error text when it cannot.
    virtual Result<void> flush_file(const std::filesystem::path& path) = 0;
    // Writes the folder's entries (a file created or renamed in it) to the
    // disk, as far as the system allows; failures are not reported.
    virtual void flush_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace vox::platform
