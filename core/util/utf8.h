#pragma once
// Bytes that should be UTF-8 but are not trusted to be (file names, texts of
// the engine library, a child's error output) made into valid text.
#include <string>
#include <string_view>

namespace vox {

// Each ill-formed sequence becomes U+FFFD, one per maximal bad subpart.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The code point that starts at byte i, moving i past it; an ill-formed
// sequence gives U+FFFD and moves i past its maximal bad subpart.
char32_t next_code_point(std::string_view bytes, std::size_t& i);

}  // namespace vox
