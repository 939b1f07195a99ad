#include "platform/windows/dll_imports.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32_error.h"

namespace vox::platform::win32 {

namespace {

// Offsets in the PE format, as Microsoft documents it.
constexpr std::size_t kNewHeaderOffset = 0x3C;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kImportDescriptorSize = 20;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr std::size_t kMaxImports = 4096;
constexpr std::size_t kMaxNameLength = 260;
constexpr int kMaxDepth = 8;

class ImageReader {
public:
    explicit ImageReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    std::optional<uint32_t> u32(std::size_t at) const { return read<uint32_t>(at); }
    std::optional<uint16_t> u16(std::size_t at) const { return read<uint16_t>(at); }

    // The file offset of a relative virtual address, through the section
    // that holds it.
    std::optional<std::size_t> offset_of(uint32_t rva) const {
        for (uint16_t i = 0; i < section_count_; ++i) {
            const std::size_t header = sections_ + std::size_t(i) * kSectionHeaderSize;
            auto virtual_size = u32(header + 8), address = u32(header + 12), raw_size = u32(header + 16),
                 raw_at = u32(header + 20);
            if (!virtual_size || !address || !raw_size || !raw_at) return std::nullopt;
            const uint64_t span = std::max(*virtual_size, *raw_size);
            if (rva < *address || rva - uint64_t(*address) >= span) continue;
            const uint64_t inside = rva - uint64_t(*address);
            if (inside >= *raw_size) return std::nullopt;
            const uint64_t at = uint64_t(*raw_at) + inside;
            if (at >= bytes_.size()) return std::nullopt;
            return std::size_t(at);
        }
        return std::nullopt;
    }

    std::optional<std::string> name_at(uint32_t rva) const {
        auto at = offset_of(rva);
        if (!at) return std::nullopt;
        std::string name;
        for (std::size_t i = *at; i < bytes_.size() && name.size() <= kMaxNameLength; ++i) {
            if (bytes_[i] == 0) return name.empty() ? std::nullopt : std::optional<std::string>(name);
            name.push_back(static_cast<char>(bytes_[i]));
        }
        return std::nullopt;
    }

    // Finds the headers; false when the bytes are no PE image.
    std::optional<uint32_t> import_directory() {
        if (bytes_.size() < 2 || bytes_[0] != 'M' || bytes_[1] != 'Z') return std::nullopt;
        auto pe = u32(kNewHeaderOffset);
        if (!pe || !u32(*pe) || *u32(*pe) != 0x00004550) return std::nullopt;  // "PE\0\0"
        const std::size_t file_header = std::size_t(*pe) + 4;
        auto sections = u16(file_header + 2), optional_size = u16(file_header + 16);
        if (!sections || !optional_size) return std::nullopt;
        const std::size_t optional = file_header + kFileHeaderSize;
        auto magic = u16(optional);
        if (!magic || (*magic != kMagicPe32 && *magic != kMagicPe32Plus)) return std::nullopt;
        const std::size_t directories = optional + (*magic == kMagicPe32Plus ? 112 : 96);
        auto directory_count = u32(directories - 4);
        if (!directory_count || *directory_count < 2) return std::nullopt;
        section_count_ = *sections;
        sections_ = optional + *optional_size;
        return u32(directories + 8);  // the second directory: imports
    }

private:
    template <class T>
    std::optional<T> read(std::size_t at) const {
        if (at > bytes_.size() || bytes_.size() - at < sizeof(T)) return std::nullopt;
        T value{};
        for (std::size_t i = 0; i < sizeof(T); ++i) value |= T(bytes_[at + i]) << (8 * i);
        return value;
    }

    std::span<const uint8_t> bytes_;
    uint16_t section_count_ = 0;
    std::size_t sections_ = 0;
};

std::vector<uint8_t> file_bytes(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::wstring folder_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::string file_name_of(const std::wstring& path) { return utf8_from_wide(path.substr(folder_of(path).size())); }

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Where the system's search for a DLL of that name ends, or empty.
std::wstring searched(const std::wstring& name) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = SearchPathW(nullptr, name.c_str(), nullptr, DWORD(path.size()), path.data(), nullptr);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);
    }
}

struct Search {
    std::set<std::string> tried;  // lower-case names
};

std::optional<UnloadableDll> examine(const std::wstring& path, Search& search, int depth) {
    const std::vector<uint8_t> bytes = file_bytes(path);
    const std::wstring folder = folder_of(path);
    for (const std::string& name : imported_dlls(bytes)) {
        if (!search.tried.insert(lower(name)).second) continue;
        const std::wstring wide = wide_from_utf8(name);
        // The loader looks beside the importing DLL first (the program's
        // folder for ours), then along the system's search path.
        const std::wstring beside = folder + wide;
        const bool is_beside = exists(beside);
        HMODULE loaded = is_beside ? LoadLibraryExW(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                   : LoadLibraryExW(wide.c_str(), nullptr, 0);
        if (loaded != nullptr) {
            FreeLibrary(loaded);
            continue;
        }
        const DWORD error = GetLastError();
        const std::wstring found = is_beside ? beside : searched(wide);
        if (found.empty()) return UnloadableDll{name, file_name_of(path), depth == 0, false, {}};
        if (depth < kMaxDepth) {
            if (auto deeper = examine(found, search, depth + 1)) return deeper;
        }
        return UnloadableDll{name, file_name_of(path), depth == 0, true, win32_error_text(error)};
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> imported_dlls(std::span<const uint8_t> image) {
    ImageReader reader(image);
    const std::optional<uint32_t> directory = reader.import_directory();
    if (!directory || *directory == 0) return {};
    const std::optional<std::size_t> first = reader.offset_of(*directory);
    if (!first) return {};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kMaxImports; ++i) {
        const std::size_t descriptor = *first + i * kImportDescriptorSize;
        const std::optional<uint32_t> name_rva = reader.u32(descriptor + 12);
        const std::optional<uint32_t> thunks = reader.u32(descriptor + 16);
        if (!name_rva || !thunks) break;
        if (*name_rva == 0 && *thunks == 0) break;  // the closing, empty descriptor
        if (auto name = reader.name_at(*name_rva)) names.push_back(std::move(*name));
    }
    return names;
}

std::optional<UnloadableDll> find_unloadable_import(const std::wstring& path) {
    Search search;
    return examine(path, search, 0);
}

std::string unloadable_text(const UnloadableDll& dll) {
    const std::string named = dll.direct ? dll.name : dll.name + " (gebraucht von " + dll.needed_by + ")";
    return dll.found ? named + " lässt sich nicht laden: " + dll.error : "es fehlt " + named;
}

}  // namespace vox::platform::win32
