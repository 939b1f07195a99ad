#pragma once
// Texts that come from the engine library: NUL-terminated, meant to be UTF-8
// but not trusted to be.
#include <optional>
#include <string>
#include <string_view>

namespace vox {

// Each invalid UTF-8 sequence becomes U+FFFD (one per maximal invalid part).
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// NULL reads as the empty text.
std::string text_from_native(const char* text);
// NULL and the empty text both read as absent.
std::optional<std::string> optional_text_from_native(const char* text);

}  // namespace vox
