#pragma once
// Finishes an accepted recording on a thread of its own: the engine's text,
// cleaned up, inserted into the focused application and recorded in the
// history.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/store/history.h"
#include "core/store/settings.h"

namespace vox {

struct TranscribeJob {
    std::vector<float> samples;  // 16 kHz mono
    Settings settings;           // the copy taken when the recording stopped
    uint64_t audio_ms = 0;
    uint32_t recording = 0;  // the recording's number in recording_id
    // The microphone failed during the recording: its error. The samples are
    // only what came before, so their text goes to the history alone.
    std::optional<std::string> microphone_failure;
};

void transcribe_job_thread(const AppRef& app, TranscribeJob job);

// Starts the job on an unnamed detached thread.
void start_transcribe_job(const AppRef& app, TranscribeJob job);

// The German error for a microphone that failed during a recording; says
// whether the text up to then is in the history.
std::string microphone_failure_text(const std::string& error, bool text_in_history);

// The German error told as soon as a recording's microphone has failed,
// while the text up to then is still on its way to the history.
std::string microphone_failure_pending_text(const std::string& error);

// "Diktat: … ms Ton in … ms (….x Echtzeit), … Zeichen".
std::string dictation_stats_line(uint64_t audio_ms, uint64_t took_ms, std::size_t chars);

// The new entry goes first; the list is cut to `limit` entries, the new one
// included.
void add_history_entry(std::vector<HistoryEntry>& history, HistoryEntry entry, uint64_t limit);

}  // namespace vox
