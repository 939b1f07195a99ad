/*
 * Tests find_wav_layout against RIFF images assembled in memory. Riff starts from a twelve-byte
 * header whose size field stays zero. Each chunk call appends an id, a little-endian declared size
 * and a body whose length may differ from that size, so a test can build truncated, padded or
 * overstated chunks. The tests check the format fields, the size of the data span, the walk across
 * chunks, the defaults used when no format chunk comes before the data, and which headers are
 * rejected.
 */
#include "core/dictation/wav_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace vox {
namespace {

// Builds RIFF files chunk by chunk.
struct Riff {
    // The RIFF size field stays zero; every accepted case below passes with it, so the reader does
    // not rely on it.
    std::vector<uint8_t> bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};

    // declared may differ from body.size(), so a chunk can claim more or fewer bytes than it
    // appends. No pad byte is added for an odd size, so a caller who wants one puts it in body.
    Riff& chunk(const std::string& id, std::vector<uint8_t> body, uint32_t declared) {
        bytes.insert(bytes.end(), id.begin(), id.end());
        // Four size bytes, least significant first.
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(declared >> shift));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    Riff& chunk(const std::string& id, std::vector<uint8_t> body) {
        const auto size = uint32_t(body.size());
        return chunk(id, std::move(body), size);
    }
    Riff& fmt(uint16_t channels, uint32_t rate, uint16_t bits) {
        // Block align is bytes per sample frame: 2 channels of 16 bits give 4, and at 48000 Hz
        // that gives 192000 bytes per second.
        const uint16_t align = uint16_t(channels * bits / 8);
        const uint32_t per_second = rate * align;
        // Sixteen-byte PCM body whose fields follow the order of the standard WAVE fmt chunk, each
        // written little-endian from the arguments.
        return chunk("fmt ",
                     {1, 0, uint8_t(channels), uint8_t(channels >> 8), uint8_t(rate), uint8_t(rate >> 8),
                      uint8_t(rate >> 16), uint8_t(rate >> 24), uint8_t(per_second), uint8_t(per_second >> 8),
                      uint8_t(per_second >> 16), uint8_t(per_second >> 24), uint8_t(align), 0, uint8_t(bits), 0});
    }
};

std::vector<uint8_t> data_bytes(size_t n) {
    std::vector<uint8_t> out(n);
    // Values run 1, 2, 3 and wrap to 0 after 255, so a data span that starts at the wrong offset
    // fails the comparison.
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i + 1);
    return out;
}

TEST(WavLayout, ReadsFormatAndDataOfAPlainFile) {
    const Riff riff = Riff{}.fmt(2, 48000, 16).chunk("data", data_bytes(8));
    const auto layout = find_wav_layout(riff.bytes);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->channels, 2);
    EXPECT_EQ(layout->rate, 48000u);
    EXPECT_EQ(layout->bits, 16);
    EXPECT_EQ(std::vector<uint8_t>(layout->data.begin(), layout->data.end()), data_bytes(8));
}

TEST(WavLayout, WalksTheChunksAsDeclared) {
    struct Case {
        const char* name;
        Riff riff;
        std::optional<size_t> data_size;
    };
    // Each case gives the expected data size, or nullopt when no layout is found. A declared size
    // of 3 over four body bytes means the walker must skip the pad byte to reach data. A size of
    // 1000 over 40 bytes is clipped to 40. A size near 4 GiB must not wrap the offset back into
    // the file. The trailing "da" chunk leaves only six header bytes, fewer than a full header.
    const Case cases[] = {
        {"chunks end before data", Riff{}.fmt(1, 16000, 16).chunk("LIST", {}), std::nullopt},
        {"odd chunk skipped with its pad byte", Riff{}.chunk("junk", {9, 9, 9, 0}, 3).chunk("data", data_bytes(30)),
         30},
        {"data size past the end is cut", Riff{}.chunk("data", data_bytes(40), 1000), 40},
        {"chunk size near 4 GiB does not wrap", Riff{}.chunk("junk", data_bytes(40), 0xFFFFFFF8u), std::nullopt},
        {"header cut off before data", Riff{}.chunk("junk", data_bytes(34)).chunk("da", {}, 0), std::nullopt},
        {"empty data chunk", Riff{}.fmt(1, 16000, 16).chunk("data", {}).chunk("pad!", {}), 0},
    };
    for (const Case& c : cases) {
        const auto layout = find_wav_layout(c.riff.bytes);
        // The assertion stops at the first case where finding a layout disagrees with the
        // expectation, and reports that case's name.
        ASSERT_EQ(layout.has_value(), c.data_size.has_value()) << c.name;
        if (layout) {
            EXPECT_EQ(layout->data.size(), *c.data_size) << c.name;
        }
    }
}

TEST(WavLayout, DefaultsWithoutAFormatChunkBeforeTheData) {
    // The format chunk comes after the data, so it is never read: the walk ends at data and the
    // defaults of 1 channel, 16000 Hz and 16 bits remain.
    const Riff riff = Riff{}.chunk("data", data_bytes(36)).fmt(2, 8000, 8);
    const auto layout = find_wav_layout(riff.bytes);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->channels, 1);
    EXPECT_EQ(layout->rate, 16000u);
    EXPECT_EQ(layout->bits, 16);
}

TEST(WavLayout, FormatDetails) {
    // Zero channels count as one; a "fmt " chunk cut short by the end of the
    // file is not read, so the defaults stay.
    const auto zero = find_wav_layout(Riff{}.fmt(0, 22050, 16).chunk("data", data_bytes(20)).bytes);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->channels, 1);
    EXPECT_EQ(zero->rate, 22050u);

    // This format chunk declares 16 bytes but only 12 follow before the file ends, and no data
    // chunk exists at all.
    Riff short_fmt = Riff{}.chunk("junk", data_bytes(20)).chunk("fmt ", {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0}, 16);
    EXPECT_FALSE(find_wav_layout(short_fmt.bytes)) << "the walk still needs a data chunk";
}

TEST(WavLayout, RejectsWhatIsNoRiffFile) {
    // Forty-three zero bytes carry no RIFF tag.
    EXPECT_FALSE(find_wav_layout(std::vector<uint8_t>(43, 0)));
    std::vector<uint8_t> rifx = Riff{}.chunk("data", data_bytes(40)).bytes;
    // Byte 3 turns the RIFF tag into RIFX, which is rejected.
    rifx[3] = 'X';
    EXPECT_FALSE(find_wav_layout(rifx));
    std::vector<uint8_t> not_wave = Riff{}.chunk("data", data_bytes(40)).bytes;
    // Byte 8 is the first letter of the WAVE form tag; changing it does not stop the file from
    // being accepted.
    not_wave[8] = 'A';
    EXPECT_TRUE(find_wav_layout(not_wave)) << "the WAVE tag is not checked";
}

}  // namespace
}  // namespace vox
