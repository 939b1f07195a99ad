// Half precision and Q8_0: exact conversions at the edges of the formats, and
// the quantisation error within half a step.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tensor_ops.h"

namespace transcribe_math {
namespace {

TEST(HalfPrecision, ConvertsTheEdgesOfTheFormat) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.5f, 0xc100},
        {65504.0f, 0x7bff},       // largest finite
        {65519.0f, 0x7bff},       // still rounds down
        {65520.0f, 0x7c00},       // rounds to infinity
        {1e10f, 0x7c00},
        {infinity, 0x7c00},
        {-infinity, 0xfc00},
        {0x1p-14f, 0x0400},       // smallest normal
        {0x1p-24f, 0x0001},       // smallest subnormal
        {0x1.8p-24f, 0x0002},     // a tie between subnormals rounds to even
        {0x1p-25f, 0x0000},       // a tie with zero rounds to zero
        {0x1.000002p-25f, 0x0001},
        {0x1p-26f, 0x0000},
        {0x1.ffcp-15f, 0x0400},   // a tie above the largest subnormal rounds into the normals
        {1.0f + 0x1p-11f, 0x3c00},  // tie, to even
        {1.0f + 0x3p-11f, 0x3c02},  // tie, to even
        {1.0f + 0x1.8p-11f, 0x3c01},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f32_to_f16(c.value), c.half) << c.value;
    }
    EXPECT_EQ(f16_to_f32(0x0001), 0x1p-24f);
    EXPECT_EQ(f16_to_f32(0x83ff), -0x1.ff8p-15f);
    EXPECT_EQ(f16_to_f32(0xfc00), -infinity);
    EXPECT_TRUE(std::isnan(f16_to_f32(0x7e00)));
    EXPECT_TRUE(std::isnan(f16_to_f32(f32_to_f16(std::numeric_limits<float>::quiet_NaN()))));
}

TEST(HalfPrecision, EveryHalfSurvivesARoundTrip) {
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const auto half = static_cast<std::uint16_t>(h);
        const float value = f16_to_f32(half);
        if (std::isnan(value))
            ASSERT_TRUE(std::isnan(f16_to_f32(f32_to_f16(value)))) << h;
        else
            ASSERT_EQ(f32_to_f16(value), half) << h;
    }
}

TEST(Q8_0, QuantisesWithinHalfAStep) {
    std::mt19937 generator(5);
    std::normal_distribution<float> distribution(0.0f, 0.05f);
    std::vector<float> x(32 * 64);
    for (float& v : x) v = distribution(generator);
    std::fill(x.begin() + 64, x.begin() + 96, 0.0f);  // a block of zeros
    x[200] = 3.0f;                                     // an outlier that sets its block's scale
    std::vector<std::uint8_t> blocks(64 * 34);
    quantize_q8_0(x.data(), static_cast<std::int64_t>(x.size()), blocks.data());
    const Weights w{WeightType::q8_0, blocks.data(), 1, static_cast<std::int64_t>(x.size())};
    std::vector<float> back(x.size());
    dequantize_row(w, 0, back.data());
    for (std::size_t b = 0; b < 64; ++b) {
        float largest = 0.0f;
        for (std::size_t j = 0; j < 32; ++j) largest = std::max(largest, std::fabs(x[b * 32 + j]));
        const float step = largest / 127.0f;
        for (std::size_t j = 0; j < 32; ++j)
            ASSERT_LE(std::fabs(back[b * 32 + j] - x[b * 32 + j]), 0.5f * step * 1.002f + 1e-12f) << b << ", " << j;
    }
    for (std::size_t j = 64; j < 96; ++j) EXPECT_EQ(back[j], 0.0f);
    EXPECT_EQ(static_cast<std::int8_t>(blocks[6 * 34 + 2 + 200 % 32]), 127) << "the largest value takes the top step";
}

}  // namespace
}  // namespace transcribe_math
