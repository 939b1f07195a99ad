#include "byte_source.h"

#include <cstring>
#include <system_error>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#if defined(_WIN32)

std::shared_ptr<const std::uint8_t[]> FileSource::view(std::uint64_t, std::uint64_t) { return nullptr; }

#else

// The pages of a mapping are the file's own pages in the page cache: no
// second copy of the model in the process, and under memory pressure the
// system drops them instead of swapping them out. The program never rewrites
// a model file in place (a download gets a new name, then replaces the old
// file), so the bytes stay what the reader checked.
std::shared_ptr<const std::uint8_t[]> FileSource::view(std::uint64_t offset, std::uint64_t length) {
    if (length == 0 || offset > size_ || length > size_ - offset) return nullptr;
    const int descriptor = fileno(file_);
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != size_) return nullptr;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return nullptr;
    const std::uint64_t start = offset - offset % static_cast<std::uint64_t>(page);
    const std::uint64_t mapped = length + (offset - start);
    if (mapped > SIZE_MAX) return nullptr;
    void* base = mmap(nullptr, static_cast<std::size_t>(mapped), PROT_READ, MAP_PRIVATE, descriptor,
                      static_cast<off_t>(start));
    if (base == MAP_FAILED) return nullptr;
    // Read ahead now, so that the first run finds the pages in memory.
    madvise(base, static_cast<std::size_t>(mapped), MADV_WILLNEED);
    const auto* bytes = static_cast<const std::uint8_t*>(base) + (offset - start);
    return std::shared_ptr<const std::uint8_t[]>(
        bytes, [base, mapped](const std::uint8_t*) { munmap(base, static_cast<std::size_t>(mapped)); });
}

#endif

}  // namespace transcribe_impl
