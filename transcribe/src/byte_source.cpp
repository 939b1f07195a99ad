#include "byte_source.h"

#include <cstring>
#include <system_error>

namespace transcribe_impl {

bool MemorySource::read(void* into, std::size_t n) {
    if (n > remaining()) return false;
    if (n > 0) std::memcpy(into, bytes_.data() + position_, n);
    position_ += n;
    return true;
}

std::unique_ptr<FileSource> FileSource::open(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return nullptr;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return nullptr;
    std::ifstream file(path, std::ios::binary);
    if (!file) return nullptr;
    return std::unique_ptr<FileSource>(new FileSource(std::move(file), size));
}

bool FileSource::read(void* into, std::size_t n) {
    if (n > remaining()) return false;
    if (n > 0 && !file_.read(static_cast<char*>(into), static_cast<std::streamsize>(n))) return false;
    position_ += n;
    return true;
}

}  // namespace transcribe_impl
