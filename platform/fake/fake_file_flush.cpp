#include "platform/fake/fake_file_flush.h"

#include <fstream>
#include <iterator>

namespace vox::platform {

Result<void> FakeFileFlush::flush_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::lock_guard lock(mutex_);
    if (error_) return err(*error_);
    flushes_.push_back({path, false, std::move(bytes)});
    return {};
}

void FakeFileFlush::flush_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    flushes_.push_back({folder, true, {}});
}

void FakeFileFlush::fail_files(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

std::vector<FakeFileFlush::Flush> FakeFileFlush::flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

}  // namespace vox::platform
