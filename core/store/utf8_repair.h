#pragma once
#include <string>
#include <string_view>

namespace vox {

// The text with every byte sequence that is not valid UTF-8 replaced by
// U+FFFD, so that it can go into a log line or a JSON string.
std::string utf8_repaired(std::string_view bytes);

}  // namespace vox
