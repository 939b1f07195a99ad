/*
 * Checks resample_to_16k and to_mono_f32 against fixed expectations, and checks resample_to_16k
 * against reference_resample, a plain restatement of the resampling rules. reference_resample
 * first runs a 63-tap windowed-sinc low-pass over the input when the rate is above 16 kHz. It then
 * reads each output by linear interpolation at steps of rate/16000 input samples. test_signal
 * gives the same mix of sine and pseudo-random noise on every run. bits compares floats by their
 * bit patterns, so a result must match to the last bit, down to the sign of a zero.
 */
#include "core/audio/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vox {
namespace {

// Straight from the rules, with none of the production code's loop
// reordering: both must agree to the bit.
std::vector<float> reference_resample(const std::vector<float>& x, uint32_t rate) {
    std::size_t n = x.size();
    // c is input samples per output sample: 48000 gives 3 and 8000 gives 0.5. Only c above 1 needs
    // the low-pass; otherwise y stays a copy of x.
    double c = rate / 16000.0;
    std::vector<float> y = x;
    if (c > 1.0) {
        // The cutoff is in cycles per input sample, a little under the new limit 0.5/c: at 48000
        // it is 0.5/3 × 0.92 ≈ 0.153.
        double fc = (0.5 / c) * 0.92;
        float h[63];
        double sum = 0.0;
        for (int i = 0; i < 63; ++i) {
            int k = i - 31;
            // A sinc centred on tap 31, with 2·fc as its limit at k = 0.
            double v = k == 0 ? 2 * fc : std::sin((6.283185307179586 * fc) * k) / (k * 3.141592653589793);
            // Hamming window spread over the 63 taps, from index 0 to 62.
            double w = std::cos(i * 6.283185307179586 / 62.0) * (-0.46) + 0.54;
            h[i] = static_cast<float>(w * v);
            sum += w * v;
        }
        // Dividing by the sum of the unrounded taps, taken in double, gives the filter a gain of
        // one on a constant signal.
        for (float& t : h) t = static_cast<float>(static_cast<double>(t) / sum);
        for (std::size_t o = 0; o < n; ++o) {
            float acc = 0.0f;
            for (int k = 0; k < 63; ++k) {
                long long j = static_cast<long long>(o) - 31 + k;
                // Taps before the first or past the last sample are skipped, as if the input were
                // zero there, so the output sags near both ends.
                if (j < 0 || j >= static_cast<long long>(n)) continue;
                // Multiply and add stay separate float steps, so each rounding happens exactly
                // where the rules put it.
                float product = h[k] * x[j];
                acc = acc + product;
            }
            y[o] = acc;
        }
    }
    // The output length floors n/c: 4800 samples at 48000 give 1600, and 1 sample at 8000 gives 2.
    auto m = static_cast<std::size_t>(std::floor(static_cast<double>(n) / c));
    std::vector<float> out(m);
    for (std::size_t i = 0; i < m; ++i) {
        double pos = static_cast<double>(i) * c;
        auto o = static_cast<std::size_t>(std::floor(pos));
        // Both neighbours are clamped to the last sample, so the final outputs at c = 0.5 repeat
        // it instead of reading past the end.
        float a = y[std::min(o, n - 1)];
        float b = y[std::min(o + 1, n - 1)];
        // At 48000, pos is always a whole number, so frac is 0 and output i is y[3i].
        auto frac = static_cast<float>(pos - static_cast<double>(o));
        float diff = b - a;
        float scaled = diff * frac;
        out[i] = scaled + a;
    }
    return out;
}

std::vector<float> test_signal(std::size_t n) {
    std::vector<float> x(n);
    uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        // A linear congruential step that wraps modulo 2^32 through uint32_t; the fixed seed makes
        // every run produce the same signal.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 lie in [0, 1); shifting by 0.5 gives [-0.5, 0.5).
        float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        x[i] = 0.6f * static_cast<float>(std::sin(0.05 * static_cast<double>(i))) + 0.3f * noise;
    }
    return x;
}

std::vector<uint32_t> bits(const std::vector<float>& v) {
    std::vector<uint32_t> out;
    for (float f : v) out.push_back(std::bit_cast<uint32_t>(f));
    return out;
}

// The rates lie above, below and barely above 16 kHz, and the lengths sit around the 63-tap filter
// width, down to 1 and 2 samples.
TEST(ResampleTo16k, MatchesTheRulesBitForBitAtEveryRate) {
    for (uint32_t rate : {48000u, 44100u, 32000u, 22050u, 16001u, 11025u, 8000u}) {
        for (std::size_t n : {1u, 2u, 40u, 62u, 63u, 64u, 3001u}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << ", n " << n);
            auto x = test_signal(n);
            EXPECT_EQ(bits(resample_to_16k(x, rate)), bits(reference_resample(x, rate)));
        }
    }
}

TEST(ResampleTo16k, GivesTheSameBitsAsEverBefore) {
    // A change of compiler flags (fast-math, contraction) shows up here.
    auto out = resample_to_16k(test_signal(4800), 48000);
    // Folds each output's bit pattern into one 64-bit value by xor and then multiply, so a changed
    // output shows up as a different hash.
    uint64_t hash = 1469598103934665603ull;
    for (uint32_t b : bits(out)) hash = (hash ^ b) * 1099511628211ull;
    EXPECT_EQ(out.size(), 1600u);
    EXPECT_EQ(hash, 0x9f5c1c2acdbb576aull) << std::hex << hash;
}

TEST(ResampleTo16k, EmptyInputGivesNothingAtEveryRate) {
    for (uint32_t rate : {0u, 8000u, 16000u, 44100u, 48000u}) EXPECT_TRUE(resample_to_16k({}, rate).empty());
}

// The floored ratio is 100 × 16000 / rate samples, which has no bound as rate nears 0. Below 1000
// the result must be empty, while 1000 itself gives 100 / 0.0625 = 1600.
TEST(ResampleTo16k, AbsurdlySmallRateGivesNothingInsteadOfAHugeOutput) {
    std::vector<float> x(100, 0.5f);
    for (uint32_t rate : {0u, 1u, 999u}) EXPECT_TRUE(resample_to_16k(x, rate).empty()) << rate;
    EXPECT_EQ(resample_to_16k(x, 1000).size(), 1600u);
}

TEST(ResampleTo16k, At16kHzTheInputIsCopied) {
    auto x = test_signal(1000);
    EXPECT_EQ(bits(resample_to_16k(x, 16000)), bits(x));
}

TEST(ResampleTo16k, OutputLengthIsTheFlooredRatio) {
    struct Case {
        uint32_t rate;
        std::size_t in, out;
    };
    // At 48000, 3 inputs give floor(3/3) = 1 and 2 inputs give floor(0.67) = 0; at 8000 the length
    // doubles.
    for (auto [rate, in, out] : {Case{48000, 48000, 16000}, Case{44100, 44100, 16000}, Case{48000, 1, 0},
                                 Case{48000, 2, 0}, Case{48000, 3, 1}, Case{8000, 1, 2}, Case{8000, 10, 20}}) {
        EXPECT_EQ(resample_to_16k(std::vector<float>(in, 0.1f), rate).size(), out) << rate << " " << in;
    }
}

TEST(ResampleTo16k, At8kHzInterpolatesMidpointsAndRepeatsTheLastSample) {
    std::vector<float> x = {0.0f, 1.0f, -0.5f, 0.25f};
    auto out = resample_to_16k(x, 8000);
    ASSERT_EQ(out.size(), 8u);
    // c = 0.5 puts even outputs on input samples with frac 0 and odd ones halfway. Thus out[3] =
    // (1 − 0.5)/2 = 0.25 and out[5] = (−0.5 + 0.25)/2 = −0.125. out[7], at position 3.5, clamps
    // both neighbours to x[3].
    for (std::size_t j = 0; j < x.size(); ++j) EXPECT_EQ(out[2 * j], x[j]);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_FLOAT_EQ(out[3], 0.25f);
    EXPECT_FLOAT_EQ(out[5], -0.125f);
    EXPECT_EQ(out[7], 0.25f);
    EXPECT_EQ(resample_to_16k(std::vector<float>{0.3f}, 8000), (std::vector<float>{0.3f, 0.3f}));
}

TEST(ResampleTo16k, FilterKeepsAConstantAwayFromTheEndsAndFallsOffAtThem) {
    std::vector<float> x(4800, 0.5f);
    auto out = resample_to_16k(x, 48000);
    ASSERT_EQ(out.size(), 1600u);
    // Output i reads input 3i. The 31 taps on each side all fit for inputs from 3·11 = 33 up to
    // 3·1588 + 31 = 4795 < 4800, while out[0] sees only the right half of the taps.
    for (std::size_t i = 11; i + 11 < out.size(); ++i) EXPECT_NEAR(out[i], 0.5f, 1e-5f) << i;
    EXPECT_LT(out.front(), 0.4f);
    EXPECT_GT(std::fabs(out.back() - 0.5f), 0.01f);
}

TEST(ToMonoF32, ConvertsAndMixesCompleteFrames) {
    std::vector<uint8_t> one_channel = {0x00, 0x40, 0x00, 0x80};  // 16384, -32768
    EXPECT_EQ(to_mono_f32(one_channel, 1), (std::vector<float>{0.5f, -1.0f}));
    // Samples are 16-bit, low byte first, scaled by 1/32768, as 16384 → 0.5 shows. A two-channel
    // frame takes four bytes and mixes to its mean. The trailing two bytes, half a frame, are
    // dropped, and so is a lone byte.
    std::vector<uint8_t> stereo = {0x00, 0x40, 0x00, 0x20, 0xff, 0x7f, 0x01, 0x80, 0x12, 0x34};
    auto mixed = to_mono_f32(stereo, 2);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0], 0.375f);
    EXPECT_EQ(mixed[1], 0.0f);
    EXPECT_TRUE(to_mono_f32(std::vector<uint8_t>{0x01}, 1).empty());
}

}  // namespace
}  // namespace vox
