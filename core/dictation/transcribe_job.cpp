/*
 * Runs one stopped recording through the engine, cleans up the text, and then either pastes it and
 * records it in the history, or only records it when the microphone failed mid-recording. A
 * per-recording turn is entered on the controller thread in start_transcribe_job and waited on
 * before pasting, so insertions follow the order in which recordings stopped, even when engine
 * answers arrive in another order. Status updates are guarded against a newer recording, which may
 * start as soon as transcription ends.
 */
#include "core/dictation/transcribe_job.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "core/app/app_handle.h"
#include "core/app/status.h"
#include "core/dictation/text_cleanup.h"
#include "core/keys/text_insertion.h"
#include "core/models/model_scan.h"
#include "core/store/log.h"
#include "core/store/wall_clock.h"
#include "core/util/named_thread.h"
#include "core/util/text.h"

namespace vox {

namespace {

std::string model_display_name(const std::string& model_path) {
    // Scans the models on every call; the name is empty when the path is not among the models
    // found.
    const std::optional<FoundModel> found = find_found_model(scan_models(), model_path);
    return found ? found->name : std::string();
}

// The job's "idle" must not hide a recording started since its own one was
// stopped: the pages and the overlay would show idle while it runs.
void set_idle_unless_newer_recording(App& app, uint32_t recording) {
    // The status becomes "idle" only if the app is idle and no recording with a newer number has
    // started.
    set_status_if(
        app, [&](const StatusInfo&) { return app.phase.load() == phase_idle && app.recording_id.load() == recording; },
        "idle", "");
}

void record_in_history(App& app, HistoryEntry entry, uint64_t limit) {
    // The lock is held across adding and saving, so the file on disk matches the list that was
    // just changed.
    auto history = app.history.lock();
    // The entry's id is its creation time in milliseconds.
    entry.id = unix_millis_now();
    add_history_entry(*history, std::move(entry), limit);
    save_history(*history);
}

}  // namespace

std::string microphone_failure_text(const std::string& error, bool text_in_history) {
    return "Mikrofon während der Aufnahme ausgefallen: " + error +
           (text_in_history ? ". Der Text bis dahin steht im Verlauf, eingefügt wurde nichts."
                            : ". Eingefügt wurde nichts.");
}

std::string microphone_failure_pending_text(const std::string& error) {
    return "Mikrofon während der Aufnahme ausgefallen: " + error +
           ". Der Text bis dahin kommt in den Verlauf, eingefügt wird nichts.";
}

std::string dictation_stats_line(uint64_t audio_ms, uint64_t took_ms, std::size_t chars) {
    // took_ms is raised to at least 1 to avoid dividing by zero. 5000 ms of audio in 1250 ms
    // prints "4.0x Echtzeit".
    const float ratio = float(audio_ms) / float(std::max<uint64_t>(took_ms, 1));
    char ratio_text[64];
    std::snprintf(ratio_text, sizeof ratio_text, "%.1f", double(ratio));
    return "Diktat: " + std::to_string(audio_ms) + " ms Ton in " + std::to_string(took_ms) + " ms (" + ratio_text +
           "x Echtzeit), " + std::to_string(chars) + " Zeichen";
}

void add_history_entry(std::vector<HistoryEntry>& history, HistoryEntry entry, uint64_t limit) {
    history.insert(history.begin(), std::move(entry));
    // The oldest entries fall off the end; a limit of 0 leaves the list empty.
    if (history.size() > limit) history.resize(std::size_t(limit));
}

void transcribe_job_thread(const AppRef& app, TranscribeJob job) {
    // Ticket for this recording's turn, which start_transcribe_job entered before this thread ran.
    TurnOrder::Ticket insertion_turn(app->insertion_turns, job.recording);
    const Settings& settings = job.settings;
    Result<TranscribedText> answer =
        app->engine.request_transcription(std::move(job.samples), settings.language, settings.vocabulary);
    // From here on the next recording may start while this one is inserted.
    app->phase.exchange(phase_idle);
    const std::optional<std::string>& failure = job.microphone_failure;
    if (!answer) {
        // When the microphone failed, its error replaces the engine's, because the short sample is
        // the real cause.
        report_error(app, failure ? microphone_failure_text(*failure, false) : answer.error());
        return;
    }
    // The statistics count characters of the raw engine text, before cleanup.
    append_log(dictation_stats_line(job.audio_ms, answer->took_ms, character_count(answer->text)));
    const std::string out = postprocess_text(answer->text, settings);
    // Text that is blank after cleanup is neither pasted nor recorded.
    if (trim(out).empty()) {
        if (failure) {
            report_error(app, microphone_failure_text(*failure, false));
        } else {
            set_idle_unless_newer_recording(*app, job.recording);
        }
        return;
    }
    // The text of a recording cut short by its microphone is kept, not
    // inserted as if it were the whole dictation.
    if (failure) {
        record_in_history(
            *app, {0, std::string(trim(out)), job.audio_ms, answer->took_ms, model_display_name(settings.model)},
            settings.history_limit);
        report_error(app, microphone_failure_text(*failure, true));
        emit_bare_event("refresh");
        return;
    }
    // Blocks until every recording stopped earlier has had its insertion turn.
    insertion_turn.wait_turn();
    const Result<void> inserted = paste_text(out, settings.paste_method, settings.restore_clipboard);
    HistoryEntry entry{0, std::string(trim(out)), job.audio_ms, answer->took_ms, model_display_name(settings.model)};
    // The history gets the text even when pasting failed, so the dictation is not lost.
    record_in_history(*app, std::move(entry), settings.history_limit);
    if (inserted) {
        set_idle_unless_newer_recording(*app, job.recording);
    } else {
        report_error(app, inserted.error());
    }
    // Tells the pages to reload, after the history has changed.
    emit_bare_event("refresh");
}

void start_transcribe_job(const AppRef& app, TranscribeJob job) {
    // Taken here, on the controller thread, so that the turns follow the
    // order of the stops whichever job thread runs first.
    const uint32_t recording = job.recording;
    app->insertion_turns.enter(recording);
    // The job is moved into shared ownership, so the thread's lambda captures only a pointer to
    // it.
    auto owned = std::make_shared<TranscribeJob>(std::move(job));
    try {
        spawn_detached(std::nullopt, [app, owned] { transcribe_job_thread(app, std::move(*owned)); });
    } catch (...) {
        // If the thread cannot be started, the turn entered above is left again, so later
        // recordings do not wait on a job that never runs.
        app->insertion_turns.leave(recording);
        throw;
    }
}

}  // namespace vox
