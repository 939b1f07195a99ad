#pragma once
// The system speaks UTF-16, the program UTF-8.
#include <string>
#include <string_view>

namespace vox::platform {

// Ill-formed UTF-8 becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

}  // namespace vox::platform
