/*
 * Drives preview_loop directly on the test thread with a fake clock, scripted snapshot windows and
 * scripted preview answers. Each test starts in the recording phase with recording id 7 and
 * previews enabled, and ends the loop by changing the phase or the recording id from a sleep or an
 * answer. The checks cover the partial events on the desktop, the window sizes sent to the engine,
 * the pacing of cycles, when the loop stops, and how a test WAV replaces the recorded window.
 */
#include "core/dictation/live_preview.h"

#include <gtest/gtest.h>

#include "tests/dictation/dictation_fixture.h"
#include "tests/support/test_environment.h"

namespace vox {
namespace {

using std::chrono::milliseconds;

// A monotonic clock that moves only when the loop sleeps or the test's
// engine says a run took time.
class FakePacing {
public:
    // Sleeping moves the clock forward instead of waiting, then reports the sleep count to
    // after_sleep. The clock starts at 1,000,000 ms rather than zero.
    Pacing pacing() {
        return {[this] { return std::chrono::steady_clock::time_point(milliseconds(now_ms_.load())); },
                [this](milliseconds d) {
                    sleeps_.push_back(d);
                    now_ms_ += d.count();
                    if (after_sleep) after_sleep(sleeps_.size());
                }};
    }
    void advance(milliseconds d) { now_ms_ += d.count(); }
    const std::vector<milliseconds>& sleeps() const { return sleeps_; }

    // Called with the number of sleeps so far.
    std::function<void(std::size_t)> after_sleep;

private:
    std::atomic<int64_t> now_ms_{1'000'000};
    std::vector<milliseconds> sleeps_;
};

class LivePreviewTest : public test::DictationTest {
protected:
    void SetUp() override {
        DictationTest::SetUp();
        app->phase.store(phase_recording);
        app->recording_id.store(7);
        app->engine.preview_enabled->store(true);
    }

    // The recording ends after the given number of cycles.
    void run_cycles(std::size_t cycles) {
        const std::size_t before = clock.sleeps().size();
        // The phase turns idle at the first sleep past the given count, so run_cycles(2) lets
        // sleeps 1 and 2 pass and ends the recording at the third. With the first sleep before any
        // cycle, run_cycles(4) records five sleeps.
        clock.after_sleep = [this, cycles, before](std::size_t sleeps) {
            if (sleeps - before > cycles) app->phase.store(phase_idle);
        };
        preview_loop(app, 7, clock.pacing());
    }

    void window(std::size_t samples, bool cut = false) {
        audio.answer_snapshots([samples, cut](uint32_t) {
            return RecordingWindow{std::vector<float>(samples, 0.1f), cut};
        });
    }

    void answer(std::string text, milliseconds takes = milliseconds(0)) {
        engine.answer_previews([this, text, takes](const std::vector<float>&) {
            clock.advance(takes);
            return Result<std::string>(text);
        });
    }

    FakePacing clock;
};

TEST_F(LivePreviewTest, ShowsTheCleanedTextOfTheLatestWindow) {
    window(16000, true);
    answer(" Hallo , Welt ");
    run_cycles(2);
    // Two cycles give two partial events, each with the spaces cleaned up and the window's cut
    // flag.
    EXPECT_EQ(desktop.events("partial"), (std::vector<std::string>(2, R"({"text":"Hallo, Welt","cut":true})")));
    EXPECT_EQ(engine.previews(), (std::vector<std::size_t>{16000, 16000}));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Vorschau: 2 Zwischenstände gezeigt"});
}

TEST_F(LivePreviewTest, NothingIsShownWithoutAUsableText) {
    struct Case {
        const char* name;
        std::size_t samples;
        std::function<Result<std::string>(const std::vector<float>&)> answer;
        std::size_t requests;
    };
    // 7999 samples is too short for any request; from 8000 samples on, each of the three cycles
    // sends one request.
    const Case cases[] = {
        {"window too short", 7999, [](const std::vector<float>&) { return Result<std::string>("Text"); }, 0},
        {"no preview", 8000, [](const std::vector<float>&) { return Result<std::string>(err("keine Vorschau")); }, 3},
        {"cut short", 8000, [](const std::vector<float>&) { return Result<std::string>(err("abgebrochen")); }, 3},
        {"blank text", 8000, [](const std::vector<float>&) { return Result<std::string>(" \u00a0 "); }, 3},
    };
    for (const Case& c : cases) {
        window(c.samples);
        engine.answer_previews(c.answer);
        const std::size_t before = engine.previews().size();
        // The previous case ended the recording, so it is started again.
        app->phase.store(phase_recording);
        run_cycles(3);
        EXPECT_EQ(engine.previews().size() - before, c.requests) << c.name;
        EXPECT_EQ(log_lines().back(), "Vorschau: 0 Zwischenstände gezeigt") << c.name;
    }
    EXPECT_TRUE(desktop.events("partial").empty());
}

TEST_F(LivePreviewTest, ATextArrivingAfterTheRecordingEndedIsDropped) {
    window(8000);
    engine.answer_previews([this](const std::vector<float>&) {
        // The answer itself ends the recording, so its text arrives too late: one request, and
        // nothing shown.
        app->phase.store(phase_transcribing);
        return Result<std::string>("zu spät");
    });
    preview_loop(app, 7, clock.pacing());
    EXPECT_EQ(engine.previews().size(), 1u);
    EXPECT_TRUE(desktop.events("partial").empty());
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Vorschau: 0 Zwischenstände gezeigt"});
}

TEST_F(LivePreviewTest, ANewerRecordingEndsTheOldPreview) {
    window(8000);
    answer("Text");
    // The id changes during the first 500 ms sleep, before any request, and the loop ends without
    // asking the engine.
    clock.after_sleep = [this](std::size_t) { app->recording_id.store(8); };
    preview_loop(app, 7, clock.pacing());
    EXPECT_TRUE(engine.previews().empty());
    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(500)});
}

TEST_F(LivePreviewTest, CyclesArePacedToAMinimumLengthAndSleep) {
    window(8000);
    // The sleeps fit 350 ms minus the run time, but never under 40 ms: runs of 100, 310, 1200 and
    // 0 ms give 250, 40, 40 and 350 after the first 500.
    const milliseconds run_times[] = {milliseconds(100), milliseconds(310), milliseconds(1200), milliseconds(0)};
    std::size_t run = 0;
    engine.answer_previews([&](const std::vector<float>&) {
        clock.advance(run_times[run++]);
        return Result<std::string>("Text");
    });
    run_cycles(4);
    EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(500), milliseconds(250), milliseconds(40),
                                                         milliseconds(40), milliseconds(350)}));
}

TEST_F(LivePreviewTest, TheTestWavIsFedAsIfSpokenSinceThePreviewBegan) {
    // Three seconds of near silence; the 100-sample window is ignored while the test WAV is set,
    // yet its cut flag still reaches the partial event.
    std::vector<int16_t> wav(48000, 0);
    wav[0] = 8192;
    test::write_wav(data() / "probe.wav", wav, 16000);
    test_env::set("VOXTRELLIS_TEST_WAV", data() / "probe.wav");
    window(100, true);
    answer("Grüße", milliseconds(20));
    run_cycles(3);
    // 500 ms, then 350 ms cycles: 8000, 13600 and 19200 samples.
    EXPECT_EQ(engine.previews(), (std::vector<std::size_t>{8000, 13600, 19200}));
    // 500 ms asleep plus a 20 ms run gives 520 ms; then 330 ms asleep gives 850 ms of sound, and
    // the next run ends at 870 ms.
    EXPECT_EQ(log_lines().at(0), "Test: Vorschau 1 nach 520 ms, 500 ms Ton in 20 ms, 5 Zeichen");
    EXPECT_EQ(log_lines().at(1), "Test: Vorschau 2 nach 870 ms, 850 ms Ton in 20 ms, 5 Zeichen");
    EXPECT_EQ(desktop.events("partial").at(0), R"({"text":"Grüße","cut":true})");
}

TEST_F(LivePreviewTest, TheTestWavIsNotLimitedToTheWindow) {
    std::vector<int16_t> wav(16000 * 40, 0);
    test::write_wav(data() / "long.wav", wav, 16000);
    test_env::set("VOXTRELLIS_TEST_WAV", data() / "long.wav");
    window(0);
    answer("x", milliseconds(35'000));
    run_cycles(2);
    // After the 35 s run comes a 40 ms sleep, so the second window covers 500 + 35000 + 40 ms at
    // 16 samples per millisecond, still inside the 40-second file.
    EXPECT_EQ(engine.previews(), (std::vector<std::size_t>{8000, 16 * (500 + 35'000 + 40)}));
}

}  // namespace
}  // namespace vox
