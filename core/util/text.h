#pragma once
// Text helpers on UTF-8 strings with full Unicode rules (white space, case
// mappings including the ones that change length), shared by every subsystem.
#include <string>
#include <string_view>

namespace vox {

// Leading and trailing characters with the Unicode White_Space property removed.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

bool is_unicode_white_space(char32_t c);

// Full Unicode case mappings (context-sensitive final sigma included).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace vox
