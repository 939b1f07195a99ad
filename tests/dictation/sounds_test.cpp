/*
 * Checks the generated start and stop sounds: the 44-byte header of 16-bit mono WAV at 22050 Hz,
 * the sample count per tone, the silent start of each tone and the loudness ceiling. It also
 * checks that the stop sound holds the start's two tones in swapped order, and that both sounds
 * are built once and handed to the installed sound player. Small readers take little-endian fields
 * straight from the bytes.
 */
#include "core/dictation/sounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

#include "core/dictation/tone_wav.h"
#include "platform/fake/fake_sound_player.h"
#include "platform/service.h"

namespace vox {
namespace {

// Reads a little-endian 32-bit value at byte offset at; the vector must hold four bytes from
// there.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
// Samples start after the 44-byte header, two bytes each.
int16_t sample_at(const std::vector<uint8_t>& wav, size_t index) { return int16_t(u16_at(wav, 44 + 2 * index)); }
std::string tag_at(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

TEST(ToneWav, HeaderDescribesSixteenBitMonoAt22050) {
    const std::vector<uint8_t>& wav = start_sound_wav();
    // 6656 is 44 header bytes plus two tones of 1653 samples at two bytes each, which makes 6612
    // data bytes.
    ASSERT_EQ(wav.size(), 6656u);
    EXPECT_EQ(tag_at(wav, 0), "RIFF");
    // The RIFF size counts everything after the first eight bytes: 36 more header bytes plus the
    // data.
    EXPECT_EQ(u32_at(wav, 4), 36u + 6612u);
    EXPECT_EQ(tag_at(wav, 8), "WAVE");
    EXPECT_EQ(tag_at(wav, 12), "fmt ");
    EXPECT_EQ(u32_at(wav, 16), 16u);
    EXPECT_EQ(u16_at(wav, 20), 1u);
    EXPECT_EQ(u16_at(wav, 22), 1u);
    EXPECT_EQ(u32_at(wav, 24), 22050u);
    // The byte rate 44100 is 22050 samples times 2 bytes. The block align of 2 fits one 16-bit
    // channel.
    EXPECT_EQ(u32_at(wav, 28), 44100u);
    EXPECT_EQ(u16_at(wav, 32), 2u);
    EXPECT_EQ(u16_at(wav, 34), 16u);
    EXPECT_EQ(tag_at(wav, 36), "data");
    EXPECT_EQ(u32_at(wav, 40), 6612u);
}

TEST(ToneWav, SizesFollowTheNumberOfTones) {
    const float one[] = {440.0f};
    // One tone gives 1653 samples. An empty list still gives a full header, with zero data bytes.
    EXPECT_EQ(build_tone_wav(one).size(), 44u + 2 * 1653u);
    const std::vector<uint8_t> none = build_tone_wav({});
    EXPECT_EQ(none.size(), 44u);
    EXPECT_EQ(u32_at(none, 4), 36u);
    EXPECT_EQ(u32_at(none, 40), 0u);
}

TEST(ToneWav, TonesStartSilentAndStayBelowTheLoudnessLimit) {
    for (const std::vector<uint8_t>* wav : {&start_sound_wav(), &stop_sound_wav()}) {
        EXPECT_EQ(sample_at(*wav, 0), 0);
        // Sample 1653 is the first of the second tone, so both tones must start at zero.
        EXPECT_EQ(sample_at(*wav, 1653), 0);
        int peak = 0;
        for (size_t i = 0; i < 3306; ++i) peak = std::max(peak, std::abs(int(sample_at(*wav, i))));
        // 7209 is 0.22 * 32767 (about 7208.7) rounded up, the top amplitude that the phase test
        // below also uses.
        EXPECT_LE(peak, 7209);
        EXPECT_GT(peak, 6000);  // the envelope reaches close to its top
    }
}

TEST(ToneWav, StopIsTheStartWithItsTonesSwapped) {
    const std::vector<uint8_t>& start = start_sound_wav();
    const std::vector<uint8_t>& stop = stop_sound_wav();
    ASSERT_EQ(start.size(), stop.size());
    // The headers match. The stop sound's second half is the start's first tone, and its first
    // half is the start's second tone.
    EXPECT_TRUE(std::equal(start.begin(), start.begin() + 44, stop.begin()));
    const size_t tone_bytes = 2 * 1653;
    EXPECT_TRUE(std::equal(start.begin() + 44, start.begin() + 44 + tone_bytes, stop.begin() + 44 + tone_bytes));
    EXPECT_TRUE(std::equal(start.begin() + 44 + tone_bytes, start.end(), stop.begin() + 44));
    EXPECT_NE(start, stop);
}

TEST(ToneWav, SecondToneStartsWithTheRightPhase) {
    // A sample a quarter period into the 880 Hz tone sits close to its peak
    // scaled by the envelope; checks frequency and formula, not rounding.
    const std::vector<uint8_t>& start = start_sound_wav();
    // n = 826 lies at the middle of the tone, where the envelope sin(pi n / 1653) raised to 0.7 is
    // close to 1.
    const size_t n = 1653 / 2;
    const double t = double(n) / 22050.0;
    const double pi = std::numbers::pi;
    // t is counted from the second tone's own start, so the test fails if that tone carries on the
    // first tone's phase instead.
    const double expected = std::sin(t * 880.0 * 2 * pi) * std::pow(std::sin(pi * n / 1653.0), 0.7) * 0.22 * 32767.0;
    EXPECT_NEAR(sample_at(start, 1653 + n), expected, 2.0);
}

// The same address on each call shows the sound is built once. The fake player keeps every buffer
// it is asked to play.
TEST(Sounds, AreBuiltOnceAndPlayedFromTheSameMemory) {
    EXPECT_EQ(&start_sound_wav(), &start_sound_wav());
    platform::FakeSoundPlayer player;
    platform::install_service<platform::SoundPlayer>(&player);
    play_start_sound();
    play_stop_sound();
    // The service is removed before the assertions, so a failing ASSERT cannot return early and
    // leave the local player installed.
    platform::install_service<platform::SoundPlayer>(nullptr);
    ASSERT_EQ(player.played().size(), 2u);
    EXPECT_EQ(player.played()[0], start_sound_wav());
    EXPECT_EQ(player.played()[1], stop_sound_wav());
}

}  // namespace
}  // namespace vox
