#pragma once
// How repetitive a decoded text is: its length divided by the size it would
// take as a deflate stream with the fixed Huffman codes (LZ77 matches of 3
// to 258 bytes within 32 KiB, the zlib wrapper included). A hallucinated
// loop ("Danke. Danke. Danke. ...") compresses far better than speech does;
// above about 2.4 the window is decoded again. The fixed codes make the
// measure a little lower than zlib's on long text, which only errs towards
// keeping a result; we compute it ourselves because the Windows build has no
// zlib.
#include <string_view>

namespace transcribe_impl::whisper {

double compression_ratio(std::string_view text);

}  // namespace transcribe_impl::whisper
