#pragma once
// How repetitive a decoded text is: its length divided by the size of the
// smaller of the two deflate blocks it would make (fixed Huffman codes, or
// codes built for its own symbols with their table), after LZ77 with
// matches of 3 to 258 bytes within 32 KiB, plus the zlib wrapper. A
// hallucinated loop ("Danke. Danke. Danke. ...") compresses far better than
// speech does; above about 2.4 the window is decoded again. The sizes come
// within a few per cent of zlib's on such texts; we compute them ourselves
// because the Windows build has no zlib.
#include <string_view>

namespace transcribe_impl::whisper {

double compression_ratio(std::string_view text);

}  // namespace transcribe_impl::whisper
