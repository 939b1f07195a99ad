#pragma once
// FlushFileBuffers of the file; the folder's entries need nothing more, since
// the replacing move is made with MOVEFILE_WRITE_THROUGH.
#include "platform/file_flush.h"

namespace vox::platform {

class Win32FileFlush final : public FileFlush {
public:
    Result<void> flush_file(const std::filesystem::path& path) override;
    void flush_folder(const std::filesystem::path& folder) override;
};

}  // namespace vox::platform
