#include <gtest/gtest.h>

#include <string>

#include "whisper/compression_ratio.h"

using transcribe_impl::whisper::compression_ratio;

namespace {

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

}  // namespace

// The loop threshold 2.4 was fixed on zlib's ratio at its default level; the
// expected sizes are what Python's zlib.compress gives for the same bytes.
// The first row sits just below the threshold, where an imitation of zlib put
// it above and took six thanks for a loop.
TEST(WhisperCompressionRatio, IsZlibsRatioAtTheDefaultLevel) {
    struct Case {
        std::string text;
        double compressed_bytes;
    };
    const Case cases[] = {
        {repeated(" Danke.", 6), 18},
        {repeated(" Danke.", 20), 18},
        {" Guten Morgen, wie geht es dir? Mir geht es gut, danke der Nachfrage.", 70},
        {" Ja.", 12},
        {repeated(" Vielen Dank. ", 3), 25},
        {" La, La, La, La, La, La, La, La, La, La.", 15},
        {" Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, sch\xC3\xB6ne Stra\xC3\x9F" "e.", 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(compression_ratio(c.text), static_cast<double>(c.text.size()) / c.compressed_bytes);
    }
    EXPECT_LT(compression_ratio(repeated(" Danke.", 6)), 2.4);
    EXPECT_EQ(compression_ratio(""), 0.0);
}
