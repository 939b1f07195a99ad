#pragma once
// Bytes from the system (file names, a child's error output) as UTF-8 text:
// every ill-formed sequence becomes U+FFFD, one per maximal bad subpart.
#include <string>
#include <string_view>

namespace vox {

std::string lossy_utf8(std::string_view bytes);

}  // namespace vox
