/*
 * Feeds blocks of int16, uint16, int32 and float samples through on_input_samples. It checks two
 * things: the mono floats appended to a SampleBuffer, and the peak level kept in an atomic float.
 * Mixer holds both targets, so a test can feed several blocks in turn and then inspect what
 * accumulated.
 */
#include "core/audio/sample_mixing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vox {
namespace {

struct Mixer {
    SampleBuffer buffer;
    std::atomic<float> level{0.0f};

    template <class Sample>
    void feed(uint32_t channels, const std::vector<Sample>& block) {
        on_input_samples(buffer, level, channels, std::span<const Sample>(block));
    }
};

TEST(OnInputSamples, ConvertsEachFormatAndMixesFramesToTheirMean) {
    constexpr float minus_one_half_lsb = -1.0f / 65536.0f;
    Mixer m;
    // Signed 16-bit is scaled by 1/32768, so this frame's mean is (32767 − 32768)/2/32768 =
    // −1/65536. Unsigned 16-bit is offset by 32768 first, so 65535 and 0 land on the same pair,
    // and 32768 and 49152 give 0 and 0.5. For int32, 1<<30 gives 0.5 and the minimum gives −1.
    m.feed<int16_t>(2, {32767, -32768});
    m.feed<uint16_t>(2, {65535, 0});
    m.feed<int32_t>(1, {1 << 30, std::numeric_limits<int32_t>::min()});
    m.feed<uint16_t>(1, {32768, 49152});
    m.feed<float>(3, {0.25f, 0.5f, 0.75f});
    EXPECT_EQ(m.buffer.samples,
              (std::vector<float>{minus_one_half_lsb, minus_one_half_lsb, 0.5f, -1.0f, 0.0f, 0.5f, 0.5f}));
}

TEST(OnInputSamples, DropsTheIncompleteFrameAtTheEndOfABlock) {
    Mixer m;
    // Frames (0.1, 0.3) and (0.5, 0.7) give 0.2 and 0.6. The lone 0.9 is dropped rather than
    // carried into the next block, whose frame gives 0.3.
    m.feed<float>(2, {0.1f, 0.3f, 0.5f, 0.7f, 0.9f});
    m.feed<float>(2, {0.2f, 0.4f});
    EXPECT_EQ(m.buffer.samples.size(), 3u);
    EXPECT_FLOAT_EQ(m.buffer.samples[2], 0.3f);
}

TEST(OnInputSamples, LevelKeepsTheLargestMagnitudeCappedAtOne) {
    struct Case {
        const char* what;
        float before;
        std::vector<float> block;
        float after;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"raised to the peak", 0.1f, {0.2f, -0.3f}, 0.3f},
        {"kept when higher", 0.8f, {0.2f}, 0.8f},
        {"capped at one", 0.0f, {0.5f, -2.0f}, 1.0f},
        {"a NaN sample leaves it", 0.25f, {nan, 0.1f}, 0.25f},
        {"a stored NaN gives way", nan, {0.4f}, 0.4f},
        {"a stored NaN with nothing else becomes one", nan, {}, 1.0f},
        {"stored even without a frame", 3.0f, {}, 1.0f},
    };
    // The level becomes the larger of its stored value and each sample's magnitude, capped at one.
    // The last two cases show the cap applies even when the block holds no frame.
    for (const Case& c : cases) {
        Mixer m;
        m.level.store(c.before);
        m.feed<float>(1, c.block);
        EXPECT_EQ(m.level.load(), c.after) << c.what;
    }
}

TEST(OnInputSamples, AFrameThatIsNotANumberIsStillRecorded) {
    Mixer m;
    m.feed<float>(1, {std::numeric_limits<float>::quiet_NaN()});
    ASSERT_EQ(m.buffer.samples.size(), 1u);
    EXPECT_TRUE(std::isnan(m.buffer.samples[0]));
}

}  // namespace
}  // namespace vox
