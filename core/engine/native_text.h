#pragma once
// Texts that come from the engine library: NUL-terminated, meant to be UTF-8
// but not trusted to be.
#include <optional>
#include <string>
#include <string_view>

#include "core/util/utf8.h"

namespace vox {

// NULL reads as the empty text.
std::string text_from_native(const char* text);
// NULL and the empty text both read as absent.
std::optional<std::string> optional_text_from_native(const char* text);

}  // namespace vox
