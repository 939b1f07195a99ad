#include "core/util/path_text.h"

#include <type_traits>

#include "core/util/utf16.h"
#include "core/util/utf8.h"

namespace vox {

namespace {
constexpr bool paths_are_bytes = std::is_same_v<std::filesystem::path::value_type, char>;
}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    if constexpr (paths_are_bytes) {
        return std::filesystem::path(text);
    } else {
        const std::string valid = lossy_utf8(text);
        return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(valid.data()), valid.size()));
    }
}

std::string path_to_utf8(const std::filesystem::path& path) {
    if constexpr (paths_are_bytes) {
        return path.string();
    } else {
        const auto& native = path.native();
        return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
    }
}

}  // namespace vox
