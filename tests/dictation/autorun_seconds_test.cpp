/*
 * Pins down which texts parse_autorun_seconds accepts as a float, and how autorun_duration turns
 * seconds into a recording length. Accepted forms are an optional sign, digits with an optional
 * point and exponent, and the words for infinity and NaN. Values out of float range come out as
 * infinity or zero rather than failing.
 */
#include "core/dictation/autorun_seconds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vox {
namespace {

TEST(AutorunSeconds, AcceptsWholeDecimalNumbers) {
    struct Case {
        const char* text;
        float value;
    };
    for (const Case& c :
         {Case{"12", 12.0f}, Case{"7.5", 7.5f}, Case{"+3", 3.0f}, Case{"-2.5", -2.5f}, Case{".5", 0.5f},
          Case{"5.", 5.0f}, Case{"1e1", 10.0f}, Case{"2.5E-1", 0.25f}, Case{"007", 7.0f}, Case{"0", 0.0f},
          Case{"1e39", std::numeric_limits<float>::infinity()}, Case{"1e400", std::numeric_limits<float>::infinity()},
          Case{"1e-400", 0.0f}, Case{"0.0000000000000000000000000000000000000000000000000000000000001e-300", 0.0f},
          Case{"inf", std::numeric_limits<float>::infinity()},
          Case{"-Infinity", -std::numeric_limits<float>::infinity()}}) {
        const auto parsed = parse_autorun_seconds(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.value) << c.text;
    }
    // NaN is accepted, and isnan is needed to check it because a NaN never compares equal to
    // itself.
    const auto nan = parse_autorun_seconds("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(AutorunSeconds, RejectsEverythingElse) {
    // Whitespace, a comma, hex, a unit suffix, an exponent or sign with no digits, a non-ASCII
    // character and a NaN payload all fail.
    for (const char* text : {"", " 3", "3 ", "7,5", "abc", "3s", "0x10", "1e", "e5", ".", "-", "+-1", "1..2", "1e+",
                             "infinit", "nan(1)", "٣"}) {
        EXPECT_FALSE(parse_autorun_seconds(text)) << text;
    }
}

TEST(AutorunSeconds, DurationOfTheRecording) {
    using std::chrono::milliseconds;
    // Seconds become whole milliseconds, and zero, negative and NaN seconds give 0. Infinity gives
    // no duration, and so does 3e30 s, which at 3e33 ms is too large for
    // std::chrono::milliseconds.
    EXPECT_EQ(autorun_duration(3.0f), milliseconds(3000));
    EXPECT_EQ(autorun_duration(7.5f), milliseconds(7500));
    EXPECT_EQ(autorun_duration(0.0f), milliseconds(0));
    EXPECT_EQ(autorun_duration(-4.0f), milliseconds(0));
    EXPECT_EQ(autorun_duration(std::numeric_limits<float>::quiet_NaN()), milliseconds(0));
    EXPECT_EQ(autorun_duration(std::numeric_limits<float>::infinity()), std::nullopt);
    EXPECT_EQ(autorun_duration(3e30f), std::nullopt);
}

}  // namespace
}  // namespace vox
