/*
 * Checks the helpers that judge a finished recording: its length in milliseconds from a sample
 * count, its peak with NaN samples ignored, the hint that rejects a too short or silent recording,
 * and the four-decimal text of a peak.
 */
#include "core/dictation/recording_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vox {
namespace {

constexpr const char* too_short_hold = "Zu kurz. Kürzel gedrückt halten, solange du sprichst.";
constexpr const char* too_short_toggle = "Zu kurz. Kürzel drücken, sprechen, nochmal drücken.";
constexpr const char* silent = "Kein Ton vom Mikrofon. Prüfe Mikrofon und Pegel in den Einstellungen.";

TEST(RecordingCheck, LengthRoundsDown) {
    EXPECT_EQ(recording_ms(0), 0u);
    // The counts fit 16 samples per millisecond, rounded down: 4799 / 16 gives 299 and 16015 / 16
    // gives 1000.
    EXPECT_EQ(recording_ms(4799), 299u);
    EXPECT_EQ(recording_ms(4800), 300u);
    EXPECT_EQ(recording_ms(16015), 1000u);
}

TEST(RecordingCheck, PeakSkipsNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(recording_peak(std::vector<float>{}), 0.0f);
    // The peak is the largest magnitude, so -0.5 wins. An input of only NaN gives 0.
    EXPECT_EQ(recording_peak(std::vector<float>{0.1f, -0.5f, nan, 0.3f}), 0.5f);
    EXPECT_EQ(recording_peak(std::vector<float>{nan, nan}), 0.0f);
    EXPECT_EQ(recording_peak(std::vector<float>{nan, -0.25f}), 0.25f);
}

TEST(RecordingCheck, HintsForShortAndSilentRecordings) {
    struct Case {
        uint64_t ms;
        float peak;
        bool toggle;
        std::optional<std::string> hint;
    };
    // The cases mark the thresholds. Under 300 ms a recording is too short whatever its peak, with
    // the text matching hold or toggle mode. From 300 ms on, a peak just below 0.002 counts as
    // silent while 0.002 itself passes.
    for (const Case& c : {Case{300, 0.002f, false, std::nullopt}, Case{299, 0.5f, false, too_short_hold},
                          Case{299, 0.5f, true, too_short_toggle}, Case{299, 0.0f, false, too_short_hold},
                          Case{5000, 0.0f, true, silent}, Case{5000, std::nextafter(0.002f, 0.0f), false, silent},
                          Case{5000, 0.9f, true, std::nullopt}}) {
        EXPECT_EQ(recording_rejection(c.ms, c.peak, c.toggle), c.hint) << c.ms << " " << c.peak;
    }
}

TEST(RecordingCheck, PeakTextHasFourDecimals) {
    EXPECT_EQ(peak_text(0.0f), "0.0000");
    EXPECT_EQ(peak_text(0.002f), "0.0020");
    EXPECT_EQ(peak_text(0.51236f), "0.5124");
    EXPECT_EQ(peak_text(1.0f), "1.0000");
}

}  // namespace
}  // namespace vox
