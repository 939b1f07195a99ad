#include "core/util/text.h"

#include <algorithm>
#include <array>

#include "core/util/utf16.h"
#include "core/util/utf8.h"
#include "platform/text_case.h"

namespace vox {

namespace {

// The code points with the Unicode White_Space property, a fixed set.
constexpr std::array<char32_t, 25> white_space = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

}  // namespace

bool is_unicode_white_space(char32_t c) { return std::binary_search(white_space.begin(), white_space.end(), c); }

std::string_view trim_start(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t next = i;
        if (!is_unicode_white_space(next_code_point(text, next))) break;
        i = next;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    size_t end = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = next_code_point(text, i);
        if (!is_unicode_white_space(c)) end = i;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) { return utf8_from_utf16(platform::lower_case(utf16_from_utf8(text))); }

std::string to_upper(std::string_view text) { return utf8_from_utf16(platform::upper_case(utf16_from_utf8(text))); }

}  // namespace vox
