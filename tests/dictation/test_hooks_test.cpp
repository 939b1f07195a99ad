/*
 * Checks the test hooks: reading a WAV file as 16 kHz mono floats, the environment settings for a
 * test WAV path and an autorun delay, the autorun thread that sends toggles, and the watchdog
 * status line. The fixture supplies a data folder and an app. The autorun tests inject a Pacing
 * with a frozen clock and a sleep that only records its durations, so no test actually waits.
 */
#include "core/dictation/test_hooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app/phase_markers.h"
#include "tests/dictation/dictation_fixture.h"
#include "tests/support/test_environment.h"

namespace vox {
namespace {

using std::chrono::milliseconds;

class TestHooksTest : public test::DictationTest {};

TEST_F(TestHooksTest, ReadsSixteenBitFilesAsSixteenKilohertzMono) {
    // 16384 / 32768 gives 0.5. Samples are divided by 32768, so -32768 maps to exactly -1.
    test::write_wav(data() / "mono.wav", {16384, -32768, 0}, 16000);
    EXPECT_EQ(read_test_wav(data() / "mono.wav"), (std::vector<float>{0.5f, -1.0f, 0.0f}));

    // Stereo at 48 kHz: each frame averaged, then a third of the frames.
    std::vector<int16_t> stereo;
    // One second of frames whose two channels are both 8192 (the second written as -8192 + 16384).
    // The average 8192 / 32768 gives 0.25, and taking a third of 48000 frames leaves 16000.
    for (int i = 0; i < 48000; ++i) {
        stereo.push_back(8192);
        stereo.push_back(-8192 + 16384);
    }
    test::write_wav(data() / "stereo.wav", stereo, 48000, 2);
    const auto samples = read_test_wav(data() / "stereo.wav");
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 16000u);
    EXPECT_NEAR((*samples)[8000], 0.25f, 1e-4);
}

TEST_F(TestHooksTest, WhatCannotServeGivesNoSamples) {
    struct Case {
        const char* name;
        uint32_t rate;
        uint16_t bits;
    };
    // Only 16-bit files qualify. Rates 0, 1 and 999 are rejected, while 1000, the lowest rate
    // accepted below, is read.
    for (const Case& c : {Case{"8 bit", 16000, 8}, Case{"24 bit", 16000, 24}, Case{"rate 0", 0, 16},
                          Case{"absurd rate", 1, 16}, Case{"rate 999", 999, 16}}) {
        test::write_wav(data() / "bad.wav", std::vector<int16_t>(1000, 100), c.rate, 1, c.bits);
        EXPECT_EQ(read_test_wav(data() / "bad.wav"), std::nullopt) << c.name;
    }
    EXPECT_EQ(read_test_wav(data() / "missing.wav"), std::nullopt);
    // A folder path must give nullopt as well.
    EXPECT_EQ(read_test_wav(data()), std::nullopt) << "a folder";
    test::write_wav(data() / "lowest.wav", std::vector<int16_t>(1000, 100), 1000);
    // 1000 samples at 1000 Hz last one second, so 16000 samples come back.
    EXPECT_EQ(read_test_wav(data() / "lowest.wav")->size(), 16000u);
}

TEST_F(TestHooksTest, AnEmptyDataChunkGivesAnEmptyRecording) {
    test::write_wav(data() / "empty.wav", {}, 16000);
    // An empty data chunk gives an empty vector, not nullopt: the recording is valid but empty.
    EXPECT_EQ(read_test_wav(data() / "empty.wav"), std::vector<float>{});
}

TEST_F(TestHooksTest, EnvironmentTextMustBeValidUtf8) {
    test_env::set("VOXTRELLIS_TEST_WAV", "");
    // Some platforms drop an empty environment value; keeps_empty_values tells which result to
    // expect.
    EXPECT_EQ(test_wav_setting(), test_env::keeps_empty_values ? std::optional<std::string>("") : std::nullopt);
    test_env::set("VOXTRELLIS_TEST_WAV", "/tmp/probe\xc3\xa4.wav");
    EXPECT_EQ(test_wav_setting(), "/tmp/probe\xc3\xa4.wav");
    // set_ill_formed stores a value that is not valid UTF-8, so the setting must then be absent.
    test_env::set_ill_formed("VOXTRELLIS_TEST_WAV");
    EXPECT_EQ(test_wav_setting(), std::nullopt);
#ifndef _WIN32
    // Values are bytes here: a surrogate's UTF-8 form is ill-formed too.
    test_env::set("VOXTRELLIS_TEST_WAV", "\xed\xa0\x80");
    EXPECT_EQ(test_wav_setting(), std::nullopt);
#endif
    test_env::unset("VOXTRELLIS_TEST_WAV");
    EXPECT_EQ(test_wav_setting(), std::nullopt);
}

TEST_F(TestHooksTest, AutorunSettingNeedsAWholeNumber) {
    // Empty text, words, trailing blanks and a comma decimal are all rejected, while a dot decimal
    // parses.
    for (const char* text : {"", "drei", "3 ", "7,5"}) {
        test_env::set("VOXTRELLIS_TEST_AUTORUN", text);
        EXPECT_EQ(autorun_setting(), std::nullopt) << text;
    }
    test_env::set("VOXTRELLIS_TEST_AUTORUN", "7.5");
    EXPECT_EQ(autorun_setting(), 7.5f);
    test_env::unset("VOXTRELLIS_TEST_AUTORUN");
    EXPECT_EQ(autorun_setting(), std::nullopt);
}

TEST_F(TestHooksTest, AutorunTogglesTwice) {
    struct Case {
        float seconds;
        std::vector<milliseconds> sleeps;
        std::size_t toggles;
    };
    // Each case lists the sleeps the autorun makes: a fixed 5000 ms, then the given seconds.
    // Negative and NaN seconds become a zero sleep. Infinity ends after the first sleep with a
    // single toggle.
    const Case cases[] = {
        {3.0f, {milliseconds(5000), milliseconds(3000)}, 2},
        {7.5f, {milliseconds(5000), milliseconds(7500)}, 2},
        {-1.0f, {milliseconds(5000), milliseconds(0)}, 2},
        {std::numeric_limits<float>::quiet_NaN(), {milliseconds(5000), milliseconds(0)}, 2},
        {std::numeric_limits<float>::infinity(), {milliseconds(5000)}, 1},
    };
    for (const Case& c : cases) {
        auto [tx, rx] = make_channel<ControllerEvent>();
        std::vector<milliseconds> sleeps;
        // The clock always returns the same time point and the sleep only records its duration, so
        // autorun_thread runs to its end at once on this thread.
        const Pacing pacing{[] { return std::chrono::steady_clock::time_point{}; },
                            [&](milliseconds d) { sleeps.push_back(d); }};
        autorun_thread(tx, c.seconds, pacing);
        EXPECT_EQ(sleeps, c.sleeps) << c.seconds;
        std::size_t toggles = 0;
        while (std::optional<ControllerEvent> event = rx.try_recv()) {
            EXPECT_TRUE(std::holds_alternative<controller_event::Toggle>(*event));
            ++toggles;
        }
        EXPECT_EQ(toggles, c.toggles) << c.seconds;
    }
}

TEST_F(TestHooksTest, AutorunWithoutAControllerStillEnds) {
    auto [tx, rx] = make_channel<ControllerEvent>();
    // Overwriting rx destroys the receiver from make_channel, so the toggles have nowhere to go;
    // the call must still return.
    rx = Receiver<ControllerEvent>{};
    const Pacing pacing{[] { return std::chrono::steady_clock::time_point{}; }, [](milliseconds) {}};
    autorun_thread(tx, 1.0f, pacing);
}

TEST_F(TestHooksTest, WatchdogLineShowsPhaseAndMarkers) {
    // The line prints the phase as a number, here phase_transcribing's 2. The markers follow in
    // the order preview, controller, audio, engine, hook, not the order in which they are set.
    app->phase.store(phase_transcribing);
    PhaseMarkers& markers = phase_markers();
    markers.set(PhaseMarker::preview, 7);
    markers.set(PhaseMarker::controller, 10);
    markers.set(PhaseMarker::audio, 8);
    markers.set(PhaseMarker::engine, 0);
    markers.set(PhaseMarker::hook, 2);
    EXPECT_EQ(watchdog_line(*app), "Wächter: Phase 2, Vorschau 7, Steuerung 10, Ton 8, Engine 0, Hook 2");
}

}  // namespace
}  // namespace vox
