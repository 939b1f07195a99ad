#pragma once
// File flush double: notes each flush with what the file held at that moment,
// and can be told to fail the file flushes.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_flush.h"

namespace vox::platform {

class FakeFileFlush final : public FileFlush {
public:
    struct Flush {
        std::filesystem::path path;
        bool folder = false;
        std::string bytes;  // a file's content when it was flushed
        bool operator==(const Flush&) const = default;
    };

    Result<void> flush_file(const std::filesystem::path& path) override;
    void flush_folder(const std::filesystem::path& folder) override;

    // Every file flush fails with this text; nullopt lets them succeed again.
    void fail_files(std::optional<std::string> error);
    std::vector<Flush> flushes() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> error_;
    std::vector<Flush> flushes_;
};

}  // namespace vox::platform
