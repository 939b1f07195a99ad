#include "whisper/compression_ratio.h"

#include <zlib.h>

#include <limits>
#include <new>
#include <vector>

namespace transcribe_impl::whisper {

double compression_ratio(std::string_view text) {
    if (text.empty()) return 0.0;
    // zlib counts in uLong, which is 32 bits on Windows; a window's text is a
    // few kilobytes, so a text beyond that can only come from a hostile model.
    if (text.size() > std::numeric_limits<uLong>::max() / 2) throw std::bad_alloc();
    const auto size = static_cast<uLong>(text.size());
    uLongf compressed = compressBound(size);
    std::vector<Bytef> out(compressed);
    const int status = compress(out.data(), &compressed, reinterpret_cast<const Bytef*>(text.data()), size);
    // With a buffer of compressBound's size only a lack of memory can fail.
    if (status != Z_OK) throw std::bad_alloc();
    return static_cast<double>(size) / static_cast<double>(compressed);
}

}  // namespace transcribe_impl::whisper
