#include "core/util/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vox {

namespace {

// Decodes the code point starting at i; invalid bytes count as one non-space unit.
char32_t code_point_at(std::string_view text, size_t& i) {
    UChar32 c;
    int32_t pos = int32_t(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, int32_t(text.size()), c);
    i = size_t(pos);
    return c < 0 ? 0xFFFD : char32_t(c);
}

}  // namespace

bool is_unicode_white_space(char32_t c) { return u_isUWhiteSpace(UChar32(c)); }

std::string_view trim_start(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t next = i;
        if (!is_unicode_white_space(code_point_at(text, next))) break;
        i = next;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    size_t end = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = code_point_at(text, i);
        if (!is_unicode_white_space(c)) end = i;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace vox
