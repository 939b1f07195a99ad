#pragma once
// Whisper models learnt from subtitled broadcasts, whose silent stretches
// carry the broadcaster's credits. Over breath, noise or music they write
// those lines (a broadcaster's name with a year, the subtitler's credit,
// thanks for watching), often with a confidence that passes their own
// checks. Nobody dictates them.
#include <string_view>

namespace transcribe_impl::whisper {

// Whether the text consists only of such lines (any case, marks and spacing).
bool is_known_invention(std::string_view text);

}  // namespace transcribe_impl::whisper
