#pragma once
// How repetitive a decoded text is: its length in bytes divided by the size
// zlib's compress() makes of it at the default level. A hallucinated loop
// ("Danke. Danke. Danke. ...") compresses far better than speech does; above
// 2.4 the window is decoded again. That threshold was fixed on exactly this
// measure, so it comes from zlib itself rather than from an imitation of it:
// a few per cent either way move texts across the line.
#include <string_view>

namespace transcribe_impl::whisper {

double compression_ratio(std::string_view text);

}  // namespace transcribe_impl::whisper
