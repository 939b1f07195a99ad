#pragma once
// Whisper models learnt from subtitled broadcasts, whose silent stretches
// carry the broadcaster's credits. Over breath, noise or music they write
// those lines ("Copyright WDR 2020", "SWR 2020", "Untertitel im Auftrag des
// ZDF, 2017", "Thank you for watching"), often with a confidence that passes
// their own checks. Nobody dictates them.
#include <string_view>

namespace transcribe_impl::whisper {

// Whether the text consists only of such lines (any case, marks and spacing).
bool is_known_invention(std::string_view text);

}  // namespace transcribe_impl::whisper
