#include "platform/windows/wide_text.h"

#include "core/util/utf16.h"
#include "core/util/utf8.h"

namespace vox::platform {

// wchar_t is a UTF-16 unit on Windows.
std::wstring wide_from_utf8(std::string_view text) {
    const std::u16string units = utf16_from_utf8(text);
    return std::wstring(units.begin(), units.end());
}

std::string utf8_from_wide(std::wstring_view text) {
    const std::u16string units(text.begin(), text.end());
    return lossy_utf8(utf8_from_utf16(units));
}

}  // namespace vox::platform
