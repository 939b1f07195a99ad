#pragma once
// The diagnostic log voxtrellis.log in the data folder.
#include <cstdint>
#include <string_view>

namespace vox {

// A log file larger than this is deleted before the next line is written.
inline constexpr std::uintmax_t kLogSizeLimit = 1'000'000;

// Appends "[<unix seconds>] <message>\n". Callable from any thread; a line
// that cannot be written is lost without notice.
void append_log(std::string_view message);

}  // namespace vox
