/*
 * Checks the job that turns a finished recording into text. It asks the engine, cleans the text,
 * inserts it with the chosen paste method, and records a history entry saved to history.json. It
 * also logs a statistics line, sets the status and returns the phase to idle. The fixture supplies
 * a fake engine, clipboard, key injector and desktop. finish runs the job on the calling thread as
 * recording 1, while the last tests run jobs on other threads to check that a newer recording's
 * status is kept and that insertions happen in the order the jobs started.
 */
#include "core/dictation/transcribe_job.h"

#include <gtest/gtest.h>

#include "core/app/status.h"
#include "core/keys/text_insertion.h"
#include "platform/fake/fake_clock.h"
#include "tests/dictation/dictation_fixture.h"

namespace vox {
namespace {

using test::eventually;

class TranscribeJobTest : public test::DictationTest {
protected:
    // Runs the job on this thread, as the stop of recording number 1.
    void finish(uint64_t audio_ms = 1000) {
        app->phase.store(phase_transcribing);
        app->recording_id.store(1);
        transcribe_job_thread(app, TranscribeJob{test::speech(), settings, audio_ms, 1, std::nullopt});
    }

    // Copies the history under its lock, so assertions read a snapshot.
    std::vector<HistoryEntry> history() { return *app->history.lock(); }

    // Tests start with paste_method "none" and set the method they exercise.
    Settings settings = [] {
        Settings s = default_settings();
        s.paste_method = "none";
        return s;
    }();
};

TEST_F(TranscribeJobTest, AnEngineErrorIsReportedAndEndsTheJob) {
    // The error text becomes the status unchanged and is logged with the 'Fehler: ' prefix.
    // Nothing goes into the history, and no refresh reaches the desktop.
    engine.answer_transcriptions(err("Kein Modell geladen. Wähle unter Modelle eines aus."));
    finish();
    EXPECT_EQ(app->phase.load(), phase_idle);
    EXPECT_EQ(status(), (StatusInfo{"error", "Kein Modell geladen. Wähle unter Modelle eines aus."}));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Fehler: Kein Modell geladen. Wähle unter Modelle eines aus."});
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(desktop.events("refresh").empty());
}

TEST_F(TranscribeJobTest, PassesLanguageAndVocabulary) {
    settings.language = "en";
    settings.vocabulary = {"Voxtrellis", "GGUF"};
    finish();
    ASSERT_EQ(engine.transcriptions().size(), 1u);
    EXPECT_EQ(engine.transcriptions()[0].language, "en");
    EXPECT_EQ(engine.transcriptions()[0].vocabulary, settings.vocabulary);
}

TEST_F(TranscribeJobTest, StatisticsLine) {
    // The real-time factor is audio ms over job ms, so 2500 / 1000 gives 2.5x. The 0 ms job gives
    // 1000.0x for 1000 ms of audio, as if it had taken 1 ms.
    EXPECT_EQ(dictation_stats_line(1000, 0, 3), "Diktat: 1000 ms Ton in 0 ms (1000.0x Echtzeit), 3 Zeichen");
    EXPECT_EQ(dictation_stats_line(2500, 1000, 0), "Diktat: 2500 ms Ton in 1000 ms (2.5x Echtzeit), 0 Zeichen");
    EXPECT_EQ(dictation_stats_line(0, 7, 1), "Diktat: 0 ms Ton in 7 ms (0.0x Echtzeit), 1 Zeichen");
    // 14 counts the code points of the engine's text before cleanup, with its blanks, not those of
    // the cleaned 'Grüße, Welt'. The time comes from the engine's answer, 0 here.
    engine.answer_transcriptions(TranscribedText{" Grüße , Welt ", 0});
    finish();
    EXPECT_EQ(log_lines().at(0), "Diktat: 1000 ms Ton in 0 ms (1000.0x Echtzeit), 14 Zeichen");
}

TEST_F(TranscribeJobTest, AnEmptyCleanTextInsertsNothing) {
    settings.paste_method = "type";
    settings.replacements = {{"äh", ""}};
    // ' Äh ' trims to 'Äh', which the case-insensitive rule 'äh' empties. Nothing is typed, saved
    // or refreshed, and the status returns to idle.
    engine.answer_transcriptions(TranscribedText{" Äh ", 50});
    finish();
    EXPECT_EQ(status(), (StatusInfo{"idle", ""}));
    EXPECT_TRUE(injector.batches().empty());
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(std::filesystem::exists(data() / "history.json"));
    EXPECT_TRUE(desktop.events("refresh").empty());
}

TEST_F(TranscribeJobTest, InsertsWithTheTrailingSpaceAndKeepsTheHistoryTrimmed) {
    settings.paste_method = "ctrl_v";
    settings.restore_clipboard = false;
    engine.answer_transcriptions(TranscribedText{"Hallo Welt .", 80});
    // The fake clock's millisecond time becomes the id of the history entry.
    platform::FakeClock clock(1'700'000'000'123);
    platform::install_service<platform::Clock>(&clock);
    finish(2000);
    platform::install_service<platform::Clock>(nullptr);
    ASSERT_EQ(clipboard.writes().size(), 1u);
    // The inserted text carries the trailing space, while the history keeps the cleaned text
    // without it.
    EXPECT_EQ(std::get<std::string>(clipboard.writes()[0]), "Hallo Welt. ");
    ASSERT_EQ(history().size(), 1u);
    // The fields are the id from the clock, the text, the audio ms passed to finish, the engine's
    // 80 ms and an empty model name.
    EXPECT_EQ(history()[0], (HistoryEntry{1'700'000'000'123, "Hallo Welt.", 2000, 80, ""}));
    EXPECT_EQ(read_data_file("history.json"),
              R"([{"id":1700000000123,"text":"Hallo Welt.","audio_ms":2000,"took_ms":80,"model":""}])");
    EXPECT_EQ(status(), (StatusInfo{"idle", ""}));
    EXPECT_EQ(desktop.events("refresh").size(), 1u);
}

TEST_F(TranscribeJobTest, TheHistoryIsCutToItsLimit) {
    struct Case {
        uint64_t limit;
        std::size_t older;
        std::size_t kept;
    };
    // Each case gives the history limit, the entries already there and the entries left. The new
    // entry goes in front and the oldest entries drop. A limit of 0 keeps none, and the file
    // always matches what is kept.
    for (const Case& c : {Case{0, 2, 0}, Case{3, 3, 3}, Case{50, 0, 1}, Case{2, 5, 2}}) {
        std::vector<HistoryEntry> older;
        for (std::size_t i = 0; i < c.older; ++i) older.push_back({i + 1, "alt " + std::to_string(i), 1, 1, ""});
        app->history.set(older);
        settings.history_limit = c.limit;
        finish();
        const std::vector<HistoryEntry> now = history();
        ASSERT_EQ(now.size(), c.kept) << c.limit;
        if (c.kept > 0) {
            EXPECT_EQ(now.front().text, "Hallo Welt");
            for (std::size_t i = 1; i < c.kept; ++i) EXPECT_EQ(now[i], older[i - 1]);
        }
        EXPECT_EQ(read_data_file("history.json"), history_json_text(now));
    }
}

TEST_F(TranscribeJobTest, TheEntryNamesTheModelInUse) {
    // The first run uses an existing 20 MiB file whose name yields 'Parakeet Vevovivoz'. The
    // second run names a file that is never created and records an empty model. history()[0] is
    // the newer entry.
    const std::filesystem::path model = data() / "models" / "parakeet-vevovivoz-Q8_0.gguf";
    std::filesystem::create_directories(model.parent_path());
    std::ofstream(model).put('x');
    std::filesystem::resize_file(model, 20 * 1024 * 1024);
    settings.model = model.string();
    finish();
    settings.model = (data() / "models" / "weg.gguf").string();
    finish();
    ASSERT_EQ(history().size(), 2u);
    EXPECT_EQ(history()[1].model, "Parakeet Vevovivoz");
    EXPECT_EQ(history()[0].model, "");
}

TEST_F(TranscribeJobTest, AFailedInsertionIsReportedButRecorded) {
    struct Case {
        std::string method;
        bool clipboard_fails;
        std::string error;
    };
    // The first case fails the clipboard write and leaves the injector working. The other two fail
    // the injector, and each message names the step that failed for its method. In every case the
    // entry is saved and the desktop refreshed.
    const std::vector<Case> cases{
        {"ctrl_v", true, "Zwischenablage nicht erreichbar: kein Zugriff"},
        {"ctrl_v", false, "Strg+V nicht gesendet: kein Zugriff"},
        {"type", false, "Text nicht vollständig getippt: kein Zugriff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        settings.paste_method = c.method;
        clipboard.fail_writes(c.clipboard_fails ? std::optional<std::string>("kein Zugriff") : std::nullopt);
        injector.fail_sends(c.clipboard_fails ? std::nullopt : std::optional<std::string>("kein Zugriff"));
        const std::size_t entries = history().size();
        const std::size_t refreshes = desktop.events("refresh").size();
        finish();
        EXPECT_EQ(status(), (StatusInfo{"error", c.error}));
        EXPECT_EQ(log_lines().back(), "Fehler: " + c.error);
        ASSERT_EQ(history().size(), entries + 1);
        EXPECT_EQ(history().front().text, "Hallo Welt");
        EXPECT_EQ(desktop.events("refresh").size(), refreshes + 1);
    }
}

// A recording cut short by its microphone inserts nothing, whatever the
// engine makes of it; its text, if any, is kept in the history.
TEST_F(TranscribeJobTest, AFailedMicrophoneInsertsNothing) {
    // The longer message is used when text survives cleanup; the shorter one when nothing is kept.
    const std::string kept =
        "Mikrofon während der Aufnahme ausgefallen: Gerät entfernt. Der Text bis dahin steht im "
        "Verlauf, eingefügt wurde nichts.";
    const std::string nothing = "Mikrofon während der Aufnahme ausgefallen: Gerät entfernt. Eingefügt wurde nichts.";
    struct Case {
        Result<TranscribedText> answer;
        std::size_t history;
        std::string error;
    };
    // With text left after cleanup, the entry is kept. With blank text or an engine error, nothing
    // is kept, and the microphone message replaces the engine's own error.
    const Case cases[] = {
        {TranscribedText{" Wenn", 40}, 1, kept},
        {TranscribedText{"  ", 40}, 0, nothing},
        {err("Modell fehlt"), 0, nothing},
    };
    settings.paste_method = "ctrl_v";
    for (const Case& c : cases) {
        app->history.set({});
        engine.answer_transcriptions(c.answer);
        app->phase.store(phase_transcribing);
        // The reason in the last field marks the recording as cut short by its microphone.
        transcribe_job_thread(app, TranscribeJob{test::speech(), settings, 1000, 1, "Gerät entfernt"});
        EXPECT_EQ(status(), (StatusInfo{"error", c.error}));
        ASSERT_EQ(history().size(), c.history);
        if (c.history > 0) {
            EXPECT_EQ(history()[0].text, "Wenn");
        }
        EXPECT_EQ(app->phase.load(), phase_idle);
    }
    // Across all three cases neither the clipboard nor the injector was touched, although ctrl_v
    // was chosen.
    EXPECT_TRUE(clipboard.writes().empty());
    EXPECT_TRUE(injector.batches().empty());
}

TEST_F(TranscribeJobTest, IdleIsNotSetOverANewerRecording) {
    // The newer recording started (and may have ended) while this job ran:
    // its status stays, whatever it is.
    struct Case {
        uint8_t phase;
        uint32_t recording_id;
        StatusInfo shown;
    };
    // Each case stores recording_id 2 while the job belongs to recording 1. Whatever the newer
    // phase is, the job must leave the shown status untouched.
    for (const Case& c : {Case{phase_recording, 2, {"recording", ""}}, Case{phase_idle, 2, {"error", "Zu kurz."}},
                          Case{phase_transcribing, 2, {"transcribing", ""}}}) {
        set_status(*app, c.shown.state, c.shown.message);
        engine.answer_transcriptions(TranscribedText{"Text", 10});
        app->recording_id.store(c.recording_id);
        app->phase.store(c.phase);
        // Closing the gate holds the job inside the engine call. Waiting until someone is waiting
        // on it ensures the job has reached that point before the gate opens.
        engine.transcription_gate.close();
        std::thread job([&] {
            transcribe_job_thread(app, TranscribeJob{test::speech(), settings, 1000, 1, std::nullopt});
        });
        ASSERT_TRUE(eventually([&] { return engine.transcription_gate.someone_waiting(); }));
        engine.transcription_gate.open();
        job.join();
        // The job itself returned the phase to idle; the newer one's status stays.
        EXPECT_EQ(status(), c.shown) << c.shown.state;
    }
}

// The first text waits to be inserted (here: another application is slow to
// give the clipboard up) while a second dictation is already transcribed: the
// second text goes in after the first, never before or into it.
TEST_F(TranscribeJobTest, ALaterTextWaitsForTheEarlierInsertion) {
    // Starts one job on its own thread and waits only until the engine has answered and the phase
    // is idle; the insertion may still be pending.
    const auto transcribed = [&](const std::string& text, const std::string& method, uint32_t recording) {
        engine.answer_transcriptions(TranscribedText{text, 10});
        settings.paste_method = method;
        settings.restore_clipboard = false;
        app->phase.store(phase_transcribing);
        app->recording_id.store(recording);
        start_transcribe_job(app, TranscribeJob{test::speech(), settings, 1000, recording, std::nullopt});
        // The job frees the phase once the engine has answered.
        ASSERT_TRUE(eventually([&] { return app->phase.load() == phase_idle; }));
    };
    // Held clipboard writes stall the first insertion, which uses ctrl_v.
    clipboard.hold_writes(true);
    transcribed("Eins", "ctrl_v", 1);
    transcribed("Zwei", "type", 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for the second to jump the queue
    // The second text, which is typed, must not be injected while the first is blocked.
    EXPECT_TRUE(injector.batches().empty());
    clipboard.hold_writes(false);
    ASSERT_TRUE(eventually([&] { return history().size() == 2; }));

    // typing_batches gives the key batches for typing 'Zwei ' with its trailing space. They must
    // follow the single batch of the Ctrl+V.
    const std::vector<std::vector<platform::KeyInput>> typed = typing_batches("Zwei ");
    ASSERT_EQ(injector.batches().size(), 1 + typed.size());
    EXPECT_EQ(injector.batches()[0].at(1).vk, 0x56);  // Ctrl+V for the first text
    EXPECT_EQ(injector.batches()[1], typed[0]);
    // The newest entries come first, so the second dictation leads.
    EXPECT_EQ(history()[0].text, "Zwei");
    EXPECT_EQ(history()[1].text, "Eins");
}

}  // namespace
}  // namespace vox
