#pragma once
// Bytes that should be UTF-8 but are not trusted to be (file names, texts of
// the engine library, a child's error output) made into valid text.
#include <string>
#include <string_view>

namespace vox {

// Each ill-formed sequence becomes U+FFFD, one per maximal bad subpart.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace vox
