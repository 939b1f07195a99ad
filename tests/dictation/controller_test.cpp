/*
 * Drives controller_loop, the dictation state machine, with key, toggle, cancel, capture and
 * microphone-failure messages. It checks the effects on the App and on the fake audio, engine,
 * sound, desktop, injector and clipboard sides of test::DictationTest. Most tests queue their
 * messages and call run, which serves them on the test thread. Tests that need the controller to
 * keep listening while audio fails or a job completes start it on its own thread with
 * start_controller and poll with eventually. Cases within one test share an App and its fakes, so
 * counts are taken before each case and compared as differences.
 */
#include "core/dictation/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/app/phase_markers.h"
#include "core/app/status.h"
#include "core/dictation/sounds.h"
#include "core/keys/key_names.h"
#include "tests/dictation/dictation_fixture.h"
#include "tests/support/test_environment.h"

namespace vox {
namespace {

using test::eventually;
using test::speech;

// Adds helpers over the shared fixture for feeding messages and reading back what the controller
// published.
class ControllerTest : public test::DictationTest {
protected:
    // Hands the messages to the loop on this thread; it returns once all are
    // served, as no sender is left.
    void run(std::vector<ControllerEvent> events) {
        auto [tx, rx] = make_channel<ControllerEvent>();
        for (ControllerEvent& event : events) tx.send(std::move(event));
        // Resetting tx drops the only sender before the loop starts. If it stayed alive, the loop
        // would wait for more messages on this same thread and never return.
        tx = Sender<ControllerEvent>{};
        controller_loop(app, rx);
    }

    // Takes the settings lock only for this write; the next run sees the new mode.
    void set_mode(const std::string& mode) { app->settings.lock()->mode = mode; }

    // "refresh" is the job's last step, after the status has been published.
    bool dictation_finished() { return desktop.events("refresh").size() == 1; }

    // The state field of every published status, in order, as the sequence of phases the user saw.
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const std::string& json : desktop.events("status")) out.push_back(nlohmann::json::parse(json)["state"]);
        return out;
    }
};

const ControllerEvent key_down = controller_event::KeyDown{};
const ControllerEvent key_up = controller_event::KeyUp{};
const ControllerEvent toggle = controller_event::Toggle{};
const ControllerEvent cancel = controller_event::Cancel{};

TEST_F(ControllerTest, HoldingTheKeyDictates) {
    audio.set_recording(speech(16000, 0.5f));
    run({key_down, key_up});
    ASSERT_TRUE(eventually([&] { return dictation_finished(); }));

    // opened() keeps the microphone name each open asked for, here empty, as the first log line
    // quotes it.
    EXPECT_EQ(audio.opened(), std::vector<std::string>{""});
    EXPECT_EQ(app->recording_id.load(), 1u);
    EXPECT_EQ(app->phase.load(), phase_idle);
    EXPECT_FALSE(recording_flag());
    EXPECT_EQ(states(), (std::vector<std::string>{"recording", "transcribing", "idle"}));
    // 16000 samples at 16 kHz are the 1000 ms logged. The engine's 100 ms give 10.0x, and "Hallo
    // Welt" has 10 characters.
    const std::vector<std::string> expected_log{
        "Kürzel gedrückt, öffne Mikrofon „“",
        "Aufnahme gestartet: Testmikrofon",
        "Aufnahme beendet: 1000 ms Ton, Spitze 0.5000",
        "Diktat: 1000 ms Ton in 100 ms (10.0x Echtzeit), 10 Zeichen",
    };
    EXPECT_EQ(log_lines(), expected_log);
    ASSERT_EQ(engine.transcriptions().size(), 1u);
    EXPECT_EQ(engine.transcriptions()[0].samples, 16000u);
    EXPECT_EQ(engine.transcriptions()[0].language, "de");
    const HistoryEntry entry = app->history.lock()->front();
    EXPECT_EQ(entry.text, "Hallo Welt");
    EXPECT_EQ(entry.audio_ms, 1000u);
    EXPECT_EQ(entry.took_ms, 100u);
    EXPECT_EQ(desktop.events("refresh").size(), 1u);
}

// A recording runs from the moment the press came to the moment the release
// came, however long the controller is held up before it asks for either
// (here by the settings lock, which a save holds while it writes the file).
TEST_F(ControllerTest, TheRecordingsEdgesAreTheMomentsTheMessagesCame) {
    using Clock = std::chrono::steady_clock;
    audio.set_recording(speech(16000, 0.5f));
    auto [tx, rx] = make_channel<ControllerEvent>();
    // The controller runs on its own thread here, because the test must hold the lock while the
    // controller waits on it.
    std::thread controller([&, rx = std::move(rx)]() mutable { controller_loop(app, rx); });
    // Sends the message while the settings lock is held, until the
    // controller has taken it in; tells whether it did and when it was let go.
    auto held_up = [&](const ControllerEvent& event) {
        auto settings = app->settings.lock();
        // Clearing the marker first means the wait below can only succeed for this message.
        phase_markers().set(PhaseMarker::controller, 0);
        tx.send(event);
        const bool taken = eventually([] { return phase_markers().get(PhaseMarker::controller) == 10; });
        return std::pair<bool, Clock::time_point>(taken, Clock::now());
    };
    const auto [start_taken, start_let_go] = held_up(key_down);
    // The controller is done with the start once it has dealt with a message
    // after it.
    tx.send(controller_event::Captured{"kein+kuerzel"});
    // A rejected capture still refreshes once, so this refresh marks that the start has been
    // handled.
    const bool started = eventually([&] { return desktop.events("refresh").size() == 1; });
    const auto [stop_taken, stop_let_go] = held_up(key_up);
    const bool finished = eventually([&] { return desktop.events("refresh").size() == 2; });
    // Dropping the sender lets controller_loop return, so join does not hang.
    tx = Sender<ControllerEvent>{};
    controller.join();
    ASSERT_TRUE(start_taken && started && stop_taken && finished);
    const std::vector<Clock::time_point> asked = audio.asked();
    ASSERT_EQ(asked.size(), 2u);
    // Each time the audio side recorded in asked() lies before the lock was let go, so neither
    // edge was read after the wait on the settings lock.
    EXPECT_LT(asked[0], start_let_go);
    EXPECT_LT(asked[1], stop_let_go);
}

TEST_F(ControllerTest, ModeAndPhaseDecideEachMessage) {
    struct Case {
        const char* mode;
        std::vector<ControllerEvent> events;
        std::size_t starts;
        int stops;
    };
    // In ptt mode, a second press while recording does nothing, and neither does a release or
    // cancel while idle; toggle starts a recording and the release stops it. In toggle mode,
    // presses alternate between start and stop, releases are ignored and toggle stops. The
    // capitalised mode behaves as ptt.
    const Case cases[] = {
        {"ptt", {key_down, key_down, key_up}, 1, 1},
        {"ptt", {key_up, cancel}, 0, 0},
        {"ptt", {toggle, key_up}, 1, 1},
        {"toggle", {key_down, key_up, key_down}, 1, 1},
        {"toggle", {key_down, key_up, key_up, toggle}, 1, 1},
        {"toggle", {key_up, cancel}, 0, 0},
        {"Toggle", {key_down, key_up}, 1, 1},  // only the exact text means toggle mode
    };
    // Every stop here is rejected as too short, so each case ends idle.
    for (const Case& c : cases) {
        set_mode(c.mode);
        // Counts are taken before each case, because the fake audio side keeps them across runs.
        const std::size_t starts = audio.opened().size();
        const int stops = audio.stops();
        run(c.events);
        EXPECT_EQ(audio.opened().size() - starts, c.starts) << c.mode << " case with " << c.events.size();
        EXPECT_EQ(audio.stops() - stops, c.stops) << c.mode << " case with " << c.events.size();
        EXPECT_EQ(app->phase.load(), phase_idle);
    }
}

TEST_F(ControllerTest, IgnoredMessagesLeaveNoTrace) {
    // A release and a cancel while idle have nothing to act on.
    run({key_up, cancel});
    EXPECT_TRUE(log_lines().empty());
    EXPECT_TRUE(desktop.events("status").empty());
    EXPECT_EQ(audio.cancels(), 0);
}

TEST_F(ControllerTest, StartsAreDroppedWhileTranscribing) {
    // A closed gate holds the engine inside the transcription, which keeps the phase at
    // transcribing.
    engine.transcription_gate.close();
    audio.set_recording(speech());
    run({key_down, key_up});
    ASSERT_TRUE(eventually([&] { return engine.transcription_gate.someone_waiting(); }));
    EXPECT_EQ(app->phase.load(), phase_transcribing);

    // Press, toggle and release all arrive while transcribing, and none of them opens the
    // microphone.
    run({key_down, toggle, key_up});
    EXPECT_EQ(audio.opened().size(), 1u);
    engine.transcription_gate.open();
    ASSERT_TRUE(eventually([&] { return dictation_finished(); }));
    EXPECT_EQ(audio.opened().size(), 1u) << "a dropped start is not remembered";

    // Toggle mode makes the single press start a recording that stays running.
    set_mode("toggle");
    run({key_down});
    EXPECT_EQ(audio.opened().size(), 2u) << "the key works again once the engine has answered";
    EXPECT_EQ(app->phase.load(), phase_recording);
}

TEST_F(ControllerTest, RejectedRecordingsShowAHintAfterTheStopSound) {
    constexpr const char* too_short_hold = "Zu kurz. Kürzel gedrückt halten, solange du sprichst.";
    constexpr const char* too_short_toggle = "Zu kurz. Kürzel drücken, sprechen, nochmal drücken.";
    constexpr const char* silent = "Kein Ton vom Mikrofon. Prüfe Mikrofon und Pegel in den Einstellungen.";
    // A microphone that failed, or a recording lost on its way, is no hold
    // too short.
    constexpr const char* failed =
        "Mikrofon während der Aufnahme ausgefallen: Connection terminated. Eingefügt wurde nichts.";
    constexpr const char* lost =
        "Aufnahme leer, obwohl das Mikrofon 2000 ms Ton geliefert hat: alles davon stammt von "
        "vor dem Start der Aufnahme.";
    struct Case {
        std::vector<float> samples;
        const char* mode;
        const char* hint;
        std::optional<std::string> stream_error = std::nullopt;
        std::optional<std::string> fault = std::nullopt;
    };
    // 4799 samples are one under the 4800 that ThresholdsAreInclusive accepts, and 32000 silent
    // samples are 2000 ms. Too short wins over silent, and a stream error or fault wins over both.
    const Case cases[] = {
        {speech(4799), "ptt", too_short_hold},
        {speech(4799), "toggle", too_short_toggle},
        {std::vector<float>(32000, 0.0f), "ptt", silent},
        {std::vector<float>(4799, 0.0f), "toggle", too_short_toggle},
        {{}, "ptt", too_short_hold},
        {speech(4799), "ptt", failed, "Connection terminated"},
        {std::vector<float>(32000, 0.0f), "toggle", failed, "Connection terminated"},
        {{}, "ptt", lost, std::nullopt, lost},
    };
    app->settings.lock()->sounds = true;
    for (const Case& c : cases) {
        set_mode(c.mode);
        audio.set_recording(Recording{c.samples, c.stream_error, c.fault});
        // The first toggle starts and the second stops in either mode, so each case plays one
        // start and one stop sound.
        run({toggle, toggle});
        EXPECT_EQ(status(), (StatusInfo{"error", c.hint}));
        EXPECT_EQ(log_lines().back(), std::string("Fehler: ") + c.hint);
        EXPECT_EQ(app->phase.load(), phase_idle);
        ASSERT_GE(sounds.played().size(), 2u);
        // The last sound played is the stop sound; the rejection adds none after it.
        EXPECT_EQ(sounds.played().back(), stop_sound_wav());
    }
    EXPECT_EQ(sounds.played().size(), 2 * std::size(cases));
    EXPECT_TRUE(engine.transcriptions().empty());
}

// The sound server ended, the microphone pulled out: the text of what was
// recorded up to then goes to the history, not into the focused window, and
// the user is told.
TEST_F(ControllerTest, AMicrophoneThatFailsKeepsTheTextInTheHistoryAndInsertsNothing) {
    // With typing as the paste method, text would go through the injector, so an empty injector
    // and clipboard show that nothing was inserted.
    app->settings.lock()->paste_method = "type";
    audio.set_recording(speech(16000, 0.5f), "Connection terminated");
    run({key_down, key_up});
    ASSERT_TRUE(eventually([&] { return dictation_finished(); }));
    const std::string error =
        "Mikrofon während der Aufnahme ausgefallen: Connection terminated. Der Text bis dahin steht im Verlauf, "
        "eingefügt wurde nichts.";
    EXPECT_EQ(status(), (StatusInfo{"error", error}));
    EXPECT_EQ(log_lines().back(), "Fehler: " + error);
    EXPECT_EQ(app->history.lock()->front().text, "Hallo Welt");
    EXPECT_TRUE(injector.batches().empty());
    EXPECT_TRUE(clipboard.writes().empty());
    EXPECT_EQ(app->phase.load(), phase_idle);
}

// The wording shown while the text is still being transcribed; failure_told_with_the_text is shown
// once the text is in the history.
std::string failure_told_at_once(const std::string& error) {
    return "Mikrofon während der Aufnahme ausgefallen: " + error +
           ". Der Text bis dahin kommt in den Verlauf, eingefügt wird nichts.";
}

std::string failure_told_with_the_text(const std::string& error) {
    return "Mikrofon während der Aufnahme ausgefallen: " + error +
           ". Der Text bis dahin steht im Verlauf, eingefügt wurde nichts.";
}

// The stream fails while the user still speaks: the recording ends there and
// the error shows at once, with no further press; the text follows into the
// history alone. In hold mode the later release finds nothing to stop.
TEST_F(ControllerTest, AFailingStreamEndsTheRecordingAndIsToldAtOnce) {
    struct Case {
        const char* mode;
        const char* error;  // one per case, so that no earlier error's reset hides this one's
    };
    const Case cases[] = {{"toggle", "Connection terminated"}, {"ptt", "Device removed"}};
    {
        auto settings = app->settings.lock();
        settings->paste_method = "type";
        settings->sounds = true;
    }
    // The controller runs as in the program: the audio side's notice comes
    // through the App's own sending end.
    auto [tx, rx] = make_channel<ControllerEvent>();
    // The fake audio side reports its failure through the App's sender, so setting it routes the
    // notice to this loop.
    app->controller.set(tx);
    start_controller(app, std::move(rx));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        set_mode(c.mode);
        audio.set_recording(speech(16000, 0.5f), c.error);
        engine.transcription_gate.close();
        const std::size_t refreshes = desktop.events("refresh").size();
        const std::size_t lines = log_lines().size();
        const std::size_t sounds_played = sounds.played().size();
        const int stops = audio.stops();

        tx.send(key_down);
        ASSERT_TRUE(eventually([&] { return status().state == "recording"; }));
        // The fake ends the stream with the case's error, and the controller must stop the
        // recording with no message from the test.
        ASSERT_TRUE(audio.fail_stream());
        // Told while the text is still being transcribed.
        ASSERT_TRUE(eventually([&] { return engine.transcription_gate.someone_waiting(); }));
        EXPECT_EQ(status(), (StatusInfo{"error", failure_told_at_once(c.error)}));
        EXPECT_EQ(audio.stops(), stops + 1);
        EXPECT_FALSE(recording_flag());
        // Start and stop sound, two more than before the case.
        ASSERT_EQ(sounds.played().size(), sounds_played + 2);
        EXPECT_EQ(sounds.played().back(), stop_sound_wav());

        // A release, and a combination captured to learn that the controller
        // has dealt with it.
        tx.send(key_up);
        tx.send(controller_event::Captured{"kein+kuerzel"});
        // Both messages have been handled once the rejected capture's refresh appears, and the
        // release has caused no second stop.
        ASSERT_TRUE(eventually([&] { return desktop.events("refresh").size() == refreshes + 1; }));
        EXPECT_EQ(audio.stops(), stops + 1);
        EXPECT_EQ(app->phase.load(), phase_transcribing);

        engine.transcription_gate.open();
        ASSERT_TRUE(eventually([&] { return desktop.events("refresh").size() == refreshes + 2; }));
        // The finished job replaces the first error with the wording that says the text is now in
        // the history.
        EXPECT_EQ(status(), (StatusInfo{"error", failure_told_with_the_text(c.error)}));
        EXPECT_EQ(app->history.lock()->front().text, "Hallo Welt");
        EXPECT_TRUE(injector.batches().empty());
        EXPECT_EQ(app->phase.load(), phase_idle);
        const std::vector<std::string> all = log_lines();
        // Only the lines this case added are compared, since the log grows across cases.
        const std::vector<std::string> logged_now(all.begin() + std::ptrdiff_t(lines), all.end());
        EXPECT_EQ(logged_now, (std::vector<std::string>{
                                  "Kürzel gedrückt, öffne Mikrofon „“",
                                  "Aufnahme gestartet: Testmikrofon",
                                  "Aufnahme beendet: 1000 ms Ton, Spitze 0.5000",
                                  "Fehler: " + failure_told_at_once(c.error),
                                  "Diktat: 1000 ms Ton in 100 ms (10.0x Echtzeit), 10 Zeichen",
                                  "Fehler: " + failure_told_with_the_text(c.error),
                              }));
    }
    // Clearing both the App's sender and the local one leaves the loop with no sender.
    app->controller.set(Sender<ControllerEvent>{});
    tx = Sender<ControllerEvent>{};
}

// A notice may come after its recording has ended: stopped, cancelled, or
// followed by a newer one. It ends only its own recording while that runs,
// and only once.
TEST_F(ControllerTest, AFailureNoticeEndsOnlyItsOwnRunningRecording) {
    struct Case {
        const char* what;
        const char* mode;
        // One letter a message: d key down, u key up, c cancel; a digit is a
        // notice for the recording of that place in the case (1 its first,
        // 0 the one before it).
        const char* events;
        std::size_t starts;
        int stops;
        int cancels;
    };
    // Each start raises recording_id by one, so digit n names id before + n. In ddd1c, the notice
    // for the first recording arrives during the second and is ignored, and the cancel ends the
    // second. In the last case, 0 names the recording before the case, which has long ended.
    const Case cases[] = {
        {"its own", "toggle", "d1", 1, 1, 0},
        {"its own in hold mode, then the release", "ptt", "d1u", 1, 1, 0},
        {"told twice", "toggle", "d11", 1, 1, 0},
        {"after the stop", "toggle", "dd1", 1, 1, 0},
        {"after the cancel", "toggle", "dc1", 1, 0, 1},
        {"during the next recording", "toggle", "ddd1c", 2, 1, 1},
        {"while idle", "toggle", "0", 0, 0, 0},
    };
    // Every recording here is rejected as too short, so each case ends idle.
    audio.set_recording(speech(4799), "Connection terminated");
    for (const Case& c : cases) {
        set_mode(c.mode);
        const uint32_t before = app->recording_id.load();
        std::vector<ControllerEvent> events;
        for (const char* letter = c.events; *letter; ++letter) {
            switch (*letter) {
                case 'd':
                    events.push_back(key_down);
                    break;
                case 'u':
                    events.push_back(key_up);
                    break;
                case 'c':
                    events.push_back(cancel);
                    break;
                default:
                    events.push_back(controller_event::MicrophoneFailed{before + uint32_t(*letter - '0')});
            }
        }
        const std::size_t starts = audio.opened().size();
        const int stops = audio.stops();
        const int cancels = audio.cancels();
        run(events);
        EXPECT_EQ(audio.opened().size() - starts, c.starts) << c.what;
        EXPECT_EQ(audio.stops() - stops, c.stops) << c.what;
        // Cancels are checked with eventually, since they may complete after run returns.
        EXPECT_TRUE(eventually([&] { return audio.cancels() - cancels == c.cancels; })) << c.what;
        EXPECT_EQ(app->phase.load(), phase_idle) << c.what;
    }
    EXPECT_TRUE(engine.transcriptions().empty());
}

// The user's stop and the stream's failure come together: whichever the
// controller takes first ends the recording, the other finds it ended.
TEST_F(ControllerTest, AStopAndAFailureTogetherEndTheRecordingOnce) {
    struct Case {
        const char* error;  // one per case, so that no earlier error's reset hides this one's
        bool failure_first;
    };
    const Case cases[] = {{"Connection terminated", true}, {"Device removed", false}};
    set_mode("toggle");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        audio.set_recording(speech(16000, 0.5f), c.error);
        engine.transcription_gate.close();
        const int stops = audio.stops();
        const std::size_t starts = audio.opened().size();
        const std::size_t history = app->history.lock()->size();
        const std::size_t refreshes = desktop.events("refresh").size();
        // recording_id plus one is the id the coming press will get, so the notice names the
        // recording this case starts.
        const ControllerEvent failed = controller_event::MicrophoneFailed{app->recording_id.load() + 1};
        if (c.failure_first) {
            run({key_down, failed, key_down});
        } else {
            run({key_down, key_down, failed});
        }
        // Whichever message comes first stops the recording, and the other finds it already ended.
        // When the failure comes first, the second press arrives while transcribing and is
        // dropped, so there is no second start.
        EXPECT_EQ(audio.stops(), stops + 1);
        EXPECT_EQ(audio.opened().size(), starts + 1);
        EXPECT_EQ(status(), (StatusInfo{"error", failure_told_at_once(c.error)}));
        EXPECT_EQ(app->phase.load(), phase_transcribing);
        engine.transcription_gate.open();
        ASSERT_TRUE(eventually([&] { return desktop.events("refresh").size() == refreshes + 1; }));
        EXPECT_EQ(app->history.lock()->size(), history + 1);
        EXPECT_EQ(status(), (StatusInfo{"error", failure_told_with_the_text(c.error)}));
    }
    // One transcription per case, each from a recording that ended once.
    EXPECT_EQ(engine.transcriptions().size(), std::size(cases));
    EXPECT_TRUE(injector.batches().empty());
}

TEST_F(ControllerTest, ThresholdsAreInclusive) {
    // 4800 samples are 300 ms and the peak is 0.002; both are accepted, so the job runs to its
    // end.
    audio.set_recording(speech(4800, 0.002f));
    run({toggle, toggle});
    EXPECT_TRUE(logged("Aufnahme beendet: 300 ms Ton, Spitze 0.0020"));
    ASSERT_TRUE(eventually([&] { return dictation_finished(); }));
}

TEST_F(ControllerTest, AMicrophoneThatCannotOpenLeavesTheDictationIdle) {
    audio.answer_open(err("Kein Mikrofon gefunden"));
    {
        auto settings = app->settings.lock();
        settings->sounds = true;
        settings->live_preview = true;
        settings->microphone = "USB Mikro";
    }
    run({key_down});
    EXPECT_EQ(status(), (StatusInfo{"error", "Kein Mikrofon gefunden"}));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Kürzel gedrückt, öffne Mikrofon „USB Mikro“",
                                                     "Fehler: Kein Mikrofon gefunden"}));
    EXPECT_EQ(app->phase.load(), phase_idle);
    // No recording started, so recording_id stays at zero. Neither the preview nor the start sound
    // was armed, even though both are enabled.
    EXPECT_EQ(app->recording_id.load(), 0u);
    EXPECT_FALSE(app->engine.preview_enabled->load());
    EXPECT_FALSE(recording_flag());
    EXPECT_TRUE(sounds.played().empty());
}

TEST_F(ControllerTest, CancelThrowsTheRecordingAway) {
    app->settings.lock()->sounds = true;
    run({key_down});
    EXPECT_TRUE(recording_flag());
    run({cancel});
    EXPECT_TRUE(logged("Aufnahme abgebrochen (Abbruchtaste)"));
    // The audio side's cancel may finish after run returns, hence eventually.
    EXPECT_TRUE(eventually([&] { return audio.cancels() == 1; }));
    EXPECT_EQ(audio.stops(), 0);
    EXPECT_FALSE(app->engine.preview_enabled->load());
    // Cancelling raises abort and lowers the preview flag, and the audio side is never asked to
    // stop.
    EXPECT_TRUE(app->engine.abort->load());
    EXPECT_FALSE(recording_flag());
    EXPECT_EQ(app->phase.load(), phase_idle);
    EXPECT_EQ(status(), (StatusInfo{"idle", ""}));
    EXPECT_EQ(sounds.played(), std::vector<std::vector<uint8_t>>{start_sound_wav()});
    EXPECT_TRUE(engine.transcriptions().empty());
}

TEST_F(ControllerTest, CancelClearsAnErrorShownDuringTheRecording) {
    run({key_down});
    // An error set while recording must not outlast the cancel.
    set_status(*app, "error", "Transkription fehlgeschlagen");
    run({cancel});
    EXPECT_EQ(status(), (StatusInfo{"idle", ""}));
}

TEST_F(ControllerTest, LivePreviewIsArmedAtTheStartAndCutShortAtTheStop) {
    app->settings.lock()->live_preview = true;
    // abort starts raised, so the test can see the start clear it.
    app->engine.abort->store(true);
    run({key_down});
    EXPECT_FALSE(app->engine.abort->load());
    EXPECT_TRUE(app->engine.preview_enabled->load());
    run({key_up});
    EXPECT_TRUE(app->engine.abort->load());
    EXPECT_FALSE(app->engine.preview_enabled->load());
    // The preview thread notices the end of its recording and says so.
    ASSERT_TRUE(eventually([&] { return logged("Vorschau: 0 Zwischenstände gezeigt"); }));
}

TEST_F(ControllerTest, WithoutLivePreviewTheEngineFlagsStayUntouchedAtTheStart) {
    // Without live preview, the start leaves a raised abort as it is.
    app->engine.abort->store(true);
    run({key_down});
    EXPECT_TRUE(app->engine.abort->load());
    EXPECT_FALSE(app->engine.preview_enabled->load());
}

TEST_F(ControllerTest, CapturedCombinationsAreStoredForTheirTarget) {
    struct Case {
        const char* target;
        const char* text;
        const char* hotkey;
        const char* cancel_key;
    };
    // Cases run in order on one App. An empty target or hotkey sets the hotkey, and cancel_key
    // sets the cancel key. A combination that does not parse changes nothing, and only the exact
    // target text selects the cancel key.
    const Case cases[] = {
        {"", "ctrl_left+f9", "ctrl_left+f9", "escape"}, {"hotkey", "alt+d", "alt+d", "escape"},
        {"cancel_key", "ctrl+q", "alt+d", "ctrl+q"},    {"cancel_key", "nokey+x", "alt+d", "ctrl+q"},
        {"Cancel_key", "f8", "f8", "ctrl+q"},
    };
    for (const Case& c : cases) {
        app->capture_target.set(c.target);
        const std::size_t refreshes = desktop.events("refresh").size();
        run({controller_event::Captured{c.text}});
        // Each capture refreshes once, whether it is stored or not.
        EXPECT_EQ(desktop.events("refresh").size(), refreshes + 1) << c.text;
        const Settings settings = clone_settings(*app);
        EXPECT_EQ(settings.hotkey, c.hotkey) << c.text;
        EXPECT_EQ(settings.cancel_key, c.cancel_key) << c.text;
        // A stored capture is written to settings.json and handed to the key hook as a parsed
        // combination.
        const auto file = nlohmann::json::parse(read_data_file("settings.json"));
        EXPECT_EQ(file["hotkey"], c.hotkey) << c.text;
        EXPECT_EQ(file["cancel_key"], c.cancel_key) << c.text;
        HookStateGuard hook;
        EXPECT_EQ(hook->hotkey, *parse_combo(c.hotkey)) << c.text;
        EXPECT_EQ(hook->cancel, *parse_combo(c.cancel_key)) << c.text;
        // The capture leaves the target as it was.
        EXPECT_EQ(app->capture_target.get(), c.target);
    }
}

TEST_F(ControllerTest, ARejectedCaptureWritesNothing) {
    run({controller_event::Captured{"kein+kuerzel"}});
    EXPECT_EQ(desktop.events("refresh").size(), 1u);
    // No file is written, and the hotkey keeps its default.
    EXPECT_FALSE(std::filesystem::exists(data() / "settings.json"));
    EXPECT_EQ(clone_settings(*app).hotkey, default_settings().hotkey);
}

TEST_F(ControllerTest, TheTestWavStandsInForTheMicrophone) {
    // 8000 samples at 16 kHz are 500 ms, and the one sample at 16384 gives a peak of 16384/32768 =
    // 0.5.
    std::vector<int16_t> wav(8000, 0);
    wav[100] = 16384;
    test::write_wav(data() / "probe.wav", wav, 16000);
    test_env::set("VOXTRELLIS_TEST_WAV", data() / "probe.wav");
    audio.set_recording(speech(3200, 0.25f));
    run({toggle, toggle});
    ASSERT_TRUE(eventually([&] { return dictation_finished(); })) << testing::PrintToString(log_lines());
    // The microphone still records and is logged as 3200 samples, 200 ms at peak 0.25, while the
    // file's audio is what gets transcribed.
    EXPECT_TRUE(logged("Test: Mikrofon lieferte 200 ms, Spitze 0.2500"));
    EXPECT_TRUE(logged("Aufnahme beendet: 500 ms Ton, Spitze 0.5000"));
    EXPECT_EQ(engine.transcriptions().at(0).samples, 8000u);
}

TEST_F(ControllerTest, AnUnreadableTestWavKeepsTheMicrophone) {
    // An empty value is no value at all where the system drops it.
    const std::vector<std::string> paths = test_env::keeps_empty_values
                                               ? std::vector<std::string>{"", "/nonexistent/probe.wav"}
                                               : std::vector<std::string>{"/nonexistent/probe.wav"};
    for (const std::string& path : paths) {
        test_env::set("VOXTRELLIS_TEST_WAV", path);
        audio.set_recording(speech(3200, 0.25f));
        run({toggle, toggle});
        // A path that cannot be read leaves the microphone's 200 ms, which is too short. The test
        // line comes third from the end of the log.
        EXPECT_EQ(log_lines().at(log_lines().size() - 3), "Test: Mikrofon lieferte 200 ms, Spitze 0.2500") << path;
        EXPECT_EQ(log_lines().back(), "Fehler: Zu kurz. Kürzel gedrückt halten, solange du sprichst.") << path;
    }
}

TEST_F(ControllerTest, AJobFinishingDuringTheNextRecordingLeavesItShown) {
    // Held modifier keys keep the insertion waiting after the engine has
    // answered, so that the next recording starts in the meantime.
    constexpr uint32_t ctrl = 0x11;
    app->settings.lock()->paste_method = "type";
    // ctrl is reported as held down in the fake key state.
    key_state.set_down(ctrl, true);
    audio.set_recording(speech());
    auto [tx, rx] = make_channel<ControllerEvent>();
    start_controller(app, std::move(rx));
    tx.send(key_down);
    tx.send(key_up);
    // The engine has answered and the phase is idle, while the insertion still waits.
    ASSERT_TRUE(eventually([&] { return engine.transcriptions().size() == 1 && app->phase.load() == phase_idle; }));
    tx.send(key_down);
    // A second recording starts before the first job has finished.
    ASSERT_TRUE(eventually([&] { return app->recording_id.load() == 2 && status().state == "recording"; }));
    key_state.set_down(ctrl, false);
    // Releasing ctrl lets the first job insert its text and refresh.
    ASSERT_TRUE(eventually([&] { return desktop.events("refresh").size() == 1; }));
    EXPECT_EQ(app->history.lock()->size(), 1u);
    // The job's end leaves the running recording's status in place instead of setting idle.
    EXPECT_EQ(status(), (StatusInfo{"recording", ""}));
    EXPECT_EQ(states(), (std::vector<std::string>{"recording", "transcribing", "recording"}));
    // Cancel ends the second recording, so the controller finishes idle.
    tx.send(cancel);
    ASSERT_TRUE(eventually([&] { return status().state == "idle"; }));
}

}  // namespace
}  // namespace vox
