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
#if defined(_WIN32)
    std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rbe");
#endif
    if (file == nullptr) return nullptr;
    return std::unique_ptr<FileSource>(new FileSource(file, size));
}

FileSource::~FileSource() { std::fclose(file_); }

bool FileSource::read(void* into, std::size_t n) {
    if (n > remaining()) return false;
    if (n > 0 && std::fread(into, 1, n, file_) != n) return false;
    position_ += n;
    return true;
}

}  // namespace transcribe_impl
