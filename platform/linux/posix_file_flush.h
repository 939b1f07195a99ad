#pragma once
// fsync of the file, and of the folder for its entries.
#include "platform/file_flush.h"

namespace vox::platform {

class PosixFileFlush final : public FileFlush {
public:
    Result<void> flush_file(const std::filesystem::path& path) override;
    void flush_folder(const std::filesystem::path& folder) override;
};

}  // namespace vox::platform
