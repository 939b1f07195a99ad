#pragma once
// Conversions between UTF-8, the program's text form, and UTF-16, the form
// of the Windows interfaces and of the case-mapping libraries.
#include <string>
#include <string_view>

namespace vox {

// Ill-formed UTF-8 becomes U+FFFD, one per maximal bad subpart.
std::u16string utf16_from_utf8(std::string_view text);

// One code point as one unit or as a surrogate pair.
void append_utf16(std::u16string& out, char32_t c);

// A lone surrogate keeps its three-byte form, which is not valid UTF-8, so
// that a caller checking the text (is_valid_utf8) sees that it was broken.
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace vox
