/*
 * Plays the dictation sounds through a real PulseAudio server and listens on the monitor of its
 * test sink. The fixture starts one private server for the whole suite and skips every test if
 * that fails. Each test opens a record stream, lets the player start, and checks the loudest
 * sample it hears.
 */
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/dictation/sounds.h"
#include "platform/linux/pulse_sound_player.h"
#include "tests/dictation/test_pulse.h"

namespace vox {
namespace {

class PulseServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { started_ = pulse_.start(); }
    static void TearDownTestSuite() { pulse_.stop(); }
    void SetUp() override {
        if (!started_) GTEST_SKIP() << "no PulseAudio server could be started";
    }

    static inline test::TestPulse pulse_;
    static inline bool started_ = false;
};

// Opens the record stream before calling play so no sound is missed. It then reads up to
// blocks_of_100_ms blocks of 2205 samples (100 ms at 22050 Hz), stopping early once the peak
// passes 3000. Returns -1 when no stream could be opened.
int peak_heard_while(int blocks_of_100_ms, const std::function<void()>& play) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 22050, 1};
    // Small fragments: the default ones hold two seconds of sound.
    const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), 4410};
    int error = 0;
    pa_simple* rec = pa_simple_new(nullptr, "vox-test", PA_STREAM_RECORD, "vox_test_sink.monitor", "listen", &spec,
                                   nullptr, &attr, &error);
    if (!rec) return -1;
    play();
    int peak = 0;
    std::vector<int16_t> block(2205);
    for (int i = 0; i < blocks_of_100_ms && peak < 3000; ++i) {
        if (pa_simple_read(rec, block.data(), block.size() * 2, &error) != 0) break;
        for (int16_t s : block) peak = std::max(peak, std::abs(int(s)));
    }
    pa_simple_free(rec);
    return peak;
}

TEST_F(PulseServer, PlaysTheStartSignal) {
    platform::PulseSoundPlayer player;
    EXPECT_GT(peak_heard_while(30, [&] { player.play_wav_async(start_sound_wav()); }), 3000);
}

TEST_F(PulseServer, SkipsWhatIsNoSixteenBitWav) {
    std::vector<uint8_t> eight_bit = start_sound_wav();
    // Byte 34 holds the bits per sample of the WAV header, so this keeps an otherwise valid file
    // that claims 8-bit samples.
    eight_bit[34] = 8;
    const std::vector<uint8_t> garbage(100, 0x41);
    platform::PulseSoundPlayer player;
    // Neither call may play anything: a peak below 100 over one second counts as silence.
    EXPECT_LT(peak_heard_while(10,
                               [&] {
                                   player.play_wav_async(eight_bit);
                                   player.play_wav_async(garbage);
                               }),
              100);
}

}  // namespace
}  // namespace vox
