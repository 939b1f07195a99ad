#include "core/dictation/live_preview.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app/app_handle.h"
#include "core/app/phase_markers.h"
#include "core/dictation/test_hooks.h"
#include "core/dictation/text_cleanup.h"
#include "core/store/log.h"
#include "core/util/named_thread.h"
#include "core/util/path_text.h"
#include "core/util/text.h"

namespace vox {

namespace {

using std::chrono::milliseconds;

void set_preview_marker(uint32_t value) { phase_markers().set(PhaseMarker::preview, value); }

bool still_recording(const App& app, uint32_t recording) {
    return app.recording_id.load() == recording && app.phase.load() == phase_recording;
}

uint64_t ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return uint64_t(std::max<int64_t>(std::chrono::duration_cast<milliseconds>(to - from).count(), 0));
}

std::optional<std::vector<float>> load_test_samples() {
    const std::optional<std::string> path = test_wav_setting();
    if (!path) return std::nullopt;
    return read_test_wav(path_from_utf8(*path));
}

struct PreviewRun {
    const AppRef& app;
    uint32_t recording;
    const Pacing& pacing;
    std::chrono::steady_clock::time_point t0;
    std::optional<std::vector<float>> test_samples;
    uint32_t shown = 0;

    // The test file is fed as if it were being spoken since the preview began.
    void feed_test_samples(RecordingWindow& window) const {
        const uint64_t spoken = 16 * ms_between(t0, pacing.now());
        const std::size_t n = std::size_t(std::min<uint64_t>(test_samples->size(), spoken));
        window.samples.assign(test_samples->begin(), test_samples->begin() + std::ptrdiff_t(n));
    }

    void show(const std::string& text, bool cut, uint64_t window_ms, std::chrono::steady_clock::time_point tc) {
        ++shown;
        if (test_samples) {
            const auto now = pacing.now();
            append_log("Test: Vorschau " + std::to_string(shown) + " nach " + std::to_string(ms_between(t0, now)) +
                       " ms, " + std::to_string(window_ms) + " ms Ton in " + std::to_string(ms_between(tc, now)) +
                       " ms, " + std::to_string(character_count(text)) + " Zeichen");
        }
        set_preview_marker(5);
        emit_event("partial", to_json(PreviewText{text, cut}));
        set_preview_marker(6);
    }

    void transcribe(RecordingWindow window, std::chrono::steady_clock::time_point tc) {
        const uint64_t window_ms = window.samples.size() / 16;
        const Settings settings = clone_settings(*app);
        set_preview_marker(3);
        Result<std::string> answer =
            app->engine.request_preview(std::move(window.samples), settings.language, settings.vocabulary);
        set_preview_marker(4);
        // "keine Vorschau", "abgebrochen" or a failed run: the next cycle tries again.
        if (!answer) return;
        const std::string text(trim_end(postprocess_text(*answer, settings)));
        if (still_recording(*app, recording) && !text.empty()) show(text, window.cut, window_ms, tc);
    }

    void cycle() {
        const auto tc = pacing.now();
        set_preview_marker(1);
        RecordingWindow window = app->audio.peek_recording(preview_window_seconds);
        set_preview_marker(2);
        if (test_samples) feed_test_samples(window);
        if (window.samples.size() >= preview_min_samples) transcribe(std::move(window), tc);
        set_preview_marker(7);
        const auto spent = std::chrono::duration_cast<milliseconds>(pacing.now() - tc);
        pacing.sleep(std::max(preview_min_cycle - spent, preview_min_sleep));
    }
};

}  // namespace

nlohmann::ordered_json to_json(const PreviewText& preview) { return {{"text", preview.text}, {"cut", preview.cut}}; }

void preview_loop(const AppRef& app, uint32_t recording, const Pacing& pacing) {
    PreviewRun run{app, recording, pacing, pacing.now(), load_test_samples()};
    pacing.sleep(preview_first_delay);
    while (still_recording(*app, recording)) run.cycle();
    append_log("Vorschau: " + std::to_string(run.shown) + " Zwischenstände gezeigt");
}

void start_preview(const AppRef& app, uint32_t recording) {
    spawn_detached(std::nullopt, [app, recording] { preview_loop(app, recording); });
}

}  // namespace vox
