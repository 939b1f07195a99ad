#include "core/audio/audio_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/app/phase_markers.h"
#include "fake_host_fixture.h"

namespace vox {
namespace {

using platform::SampleFormat;

uint32_t audio_marker() { return phase_markers().get(PhaseMarker::audio); }

std::vector<float> ramp(std::size_t n, float start = 0.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i) * 1e-5f;
    return v;
}

class AudioThreadTest : public FakeHostTest {
protected:
    void SetUp() override {
        FakeHostTest::SetUp();
        host.set_devices({{"plain", "Plain", {16000, 1, SampleFormat::F32}},
                          {"studio", "Studio", {48000, 2, SampleFormat::I16}},
                          {"broken", "Broken", {48000, 1, SampleFormat::U8}}},
                         "plain");
    }
    // Leave no stream behind for the next test.
    void TearDown() override {
        audio.discard_recording();
        audio.take_recording();
    }

    AudioHandle audio = start_audio();
};

TEST_F(AudioThreadTest, RecordsResamplesAndResetsTheLevelOnStop) {
    auto name = audio.open_microphone("Studio");
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "Studio");
    EXPECT_EQ(audio_marker(), 2u);
    std::vector<int16_t> stereo(2 * 4800, 8192);
    ASSERT_TRUE(host.feed(stereo));
    EXPECT_EQ(audio.read_level(), 0.25f);

    auto recording = audio.take_recording().samples;
    EXPECT_EQ(recording.size(), 1600u);
    EXPECT_NEAR(recording[800], 0.25f, 1e-5f);
    EXPECT_EQ(audio.read_level(), 0.0f);
    EXPECT_EQ(audio_marker(), 8u);
    EXPECT_FALSE(host.stream_playing());
}

TEST_F(AudioThreadTest, WithoutCaptureStopAndPeekGiveEmptyResults) {
    audio.store_level(0.7f);
    EXPECT_TRUE(audio.take_recording().samples.empty());
    EXPECT_EQ(audio.read_level(), 0.0f);
    EXPECT_EQ(audio_marker(), 7u);
    auto window = audio.peek_recording(30);
    EXPECT_TRUE(window.samples.empty());
    EXPECT_FALSE(window.cut);
}

TEST_F(AudioThreadTest, PeekCopiesTheLatestWindowAndCutsOnlyBeyondIt) {
    ASSERT_TRUE(audio.open_microphone(""));
    auto first = ramp(16000);
    host.feed(first);
    auto whole = audio.peek_recording(1);
    EXPECT_EQ(whole.samples, first);
    EXPECT_FALSE(whole.cut);

    host.feed(std::vector<float>{0.9f});
    auto cut = audio.peek_recording(1);
    ASSERT_EQ(cut.samples.size(), 16000u);
    EXPECT_EQ(cut.samples.front(), first[1]);
    EXPECT_EQ(cut.samples.back(), 0.9f);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(audio.take_recording().samples.size(), 16001u);
}

TEST_F(AudioThreadTest, OpeningAgainDiscardsTheRunningRecording) {
    ASSERT_TRUE(audio.open_microphone(""));
    host.feed(ramp(100));
    ASSERT_TRUE(audio.open_microphone("Plain"));
    host.feed(ramp(10, 0.5f));
    EXPECT_EQ(audio.take_recording().samples, ramp(10, 0.5f));
}

TEST_F(AudioThreadTest, AFailedOpenLeavesNoCaptureAtAll) {
    ASSERT_TRUE(audio.open_microphone(""));
    host.feed(ramp(100));
    host.set_devices({{"broken", "Broken", {48000, 1, SampleFormat::U8}}}, "broken");
    auto failed = audio.open_microphone("Broken");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Mikrofon „Broken“ liefert ein Format, das Voxtrellis nicht kennt (U8).");
    EXPECT_FALSE(host.stream_playing());
    EXPECT_TRUE(audio.take_recording().samples.empty());
}

TEST_F(AudioThreadTest, DiscardStopsTheCaptureAndResetsTheLevel) {
    ASSERT_TRUE(audio.open_microphone(""));
    host.feed(std::vector<float>{0.5f});
    audio.discard_recording();
    EXPECT_TRUE(audio.take_recording().samples.empty());
    EXPECT_FALSE(host.stream_playing());

    audio.store_level(0.7f);
    audio.discard_recording();
    audio.peek_recording(1);  // waits until the cancel has been served
    EXPECT_EQ(audio.read_level(), 0.0f);
}

// What the stream tells at its end decides the recording: frames its clock
// placed before the start only afterwards go, and an empty recording from a
// source that did hand over samples says why instead of looking too short.
TEST_F(AudioThreadTest, TheStreamsAccountOfItsEndShapesTheRecording) {
    struct Case {
        const char* what;
        std::size_t fed;
        platform::CaptureEnd end;
        std::size_t kept;
        std::optional<std::string> fault;
    };
    const Case cases[] = {
        {"a backlog ahead of the recording", 1000, {1000, 400, 0, 400, false, 0}, 600, std::nullopt},
        {"all of it before the start",
         1000,
         {1000, 1000, 0, 1000, false, 0},
         0,
         "Aufnahme leer, obwohl das Mikrofon 62 ms Ton geliefert hat: alles davon stammt von vor dem Start der "
         "Aufnahme."},
        {"all of it after the end",
         0,
         {32000, 0, 32000, 0, false, 0},
         0,
         "Aufnahme leer, obwohl das Mikrofon 2000 ms Ton geliefert hat: alles davon stammt von nach ihrem Ende."},
        {"some before, the rest after",
         0,
         {1600, 800, 800, 0, false, 0},
         0,
         "Aufnahme leer, obwohl das Mikrofon 100 ms Ton geliefert hat: alles davon stammt von vor ihrem Start oder "
         "nach ihrem Ende."},
        {"the end still on its way",
         0,
         {16000, 16000, 0, 0, true, 2500},
         0,
         "Aufnahme leer, obwohl das Mikrofon 1000 ms Ton geliefert hat: was bis zum Ende aufgenommen war, kam nicht "
         "innerhalb von 2500 ms an."},
        {"a source that delivered nothing", 0, {}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::vector<float> fed = ramp(c.fed);
        ASSERT_TRUE(audio.open_microphone(""));
        if (c.fed > 0) {
            ASSERT_TRUE(host.feed(fed));
        }
        host.set_capture_end(c.end);
        const Recording recording = audio.take_recording();
        EXPECT_EQ(recording.samples, std::vector<float>(fed.end() - static_cast<std::ptrdiff_t>(c.kept), fed.end()))
            << c.what;
        EXPECT_EQ(recording.fault, c.fault) << c.what;
        EXPECT_FALSE(recording.stream_error) << c.what;
    }
}

// A microphone that fails while it records ends the recording where it
// failed, and the recording says so; it is released like any other. Its
// owner is told at once, and once, so that it need not wait for the stop.
TEST_F(AudioThreadTest, AStreamThatFailedIsToldWithTheSamplesBeforeIt) {
    std::atomic<int> told{0};
    std::atomic<int> told_later{0};
    ASSERT_TRUE(audio.open_microphone("", AudioHandle::Clock::now(), [&] { ++told; }));
    ASSERT_TRUE(host.feed(ramp(800)));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(host.report_error("Connection terminated"));
    EXPECT_EQ(told.load(), 1);
    host.report_error("Bad state");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(told.load(), 1);
    const Recording recording = audio.take_recording();
    EXPECT_EQ(recording.samples, ramp(800));
    EXPECT_EQ(recording.stream_error, "Connection terminated");
    EXPECT_FALSE(recording.fault);
    EXPECT_FALSE(host.stream_playing());

    // The next recording starts without it, and its own failure is told to
    // its own owner only.
    ASSERT_TRUE(audio.open_microphone("", AudioHandle::Clock::now(), [&] { ++told_later; }));
    EXPECT_FALSE(audio.take_recording().stream_error);
    ASSERT_TRUE(audio.open_microphone("", AudioHandle::Clock::now(), [&] { ++told_later; }));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(host.report_error("Device removed"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(audio.take_recording().stream_error, "Device removed");
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(told_later.load(), 1);
}

// A stop waits for what is still on its way; a cancel or a new start throws
// the recording away at once.
TEST_F(AudioThreadTest, OnlyAStopWaitsForTheRestOfTheRecording) {
    const std::size_t finished = host.streams_finished();
    const std::size_t released = host.streams_released();
    ASSERT_TRUE(audio.open_microphone(""));
    audio.discard_recording();
    ASSERT_TRUE(audio.open_microphone(""));
    ASSERT_TRUE(audio.open_microphone(""));
    EXPECT_EQ(host.streams_finished(), finished);
    EXPECT_EQ(host.streams_released(), released + 2);
    audio.take_recording();
    EXPECT_EQ(host.streams_finished(), finished + 1);
    EXPECT_EQ(host.streams_released(), released + 3);
}

TEST(AudioHandleClosed, GivesTheFixedAnswersWhenTheThreadIsGone) {
    auto [sender, receiver] = make_channel<AudioRequest>();
    AudioHandle audio{sender, std::make_shared<std::atomic<float>>(0.0f)};
    { auto gone = std::move(receiver); }
    auto opened = audio.open_microphone("");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "sending on a closed channel");
    EXPECT_TRUE(audio.take_recording().samples.empty());
    auto window = audio.peek_recording(30);
    EXPECT_TRUE(window.samples.empty());
    EXPECT_FALSE(window.cut);
    audio.discard_recording();
}

TEST(AudioHandleClosed, GivesTheFixedAnswersWhenNoReplyComes) {
    auto [sender, receiver] = make_channel<AudioRequest>();
    AudioHandle audio{sender, std::make_shared<std::atomic<float>>(0.0f)};
    std::thread dropping([receiver = std::move(receiver)]() mutable {
        for (int i = 0; i < 3; ++i) receiver.recv();
    });
    auto opened = audio.open_microphone("");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "receiving on a closed channel");
    EXPECT_TRUE(audio.take_recording().samples.empty());
    EXPECT_FALSE(audio.peek_recording(30).cut);
    dropping.join();
}

}  // namespace
}  // namespace vox
