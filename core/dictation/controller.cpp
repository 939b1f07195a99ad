#include "core/dictation/controller.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/app/app_handle.h"
#include "core/app/phase_markers.h"
#include "core/app/status.h"
#include "core/dictation/live_preview.h"
#include "core/dictation/recording_check.h"
#include "core/dictation/sounds.h"
#include "core/dictation/test_hooks.h"
#include "core/dictation/transcribe_job.h"
#include "core/keys/hook_state.h"
#include "core/keys/key_names.h"
#include "core/store/log.h"
#include "core/store/settings_file.h"
#include "core/util/named_thread.h"
#include "core/util/path_text.h"

namespace vox {

namespace {

template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};

void set_controller_marker(uint32_t value) { phase_markers().set(PhaseMarker::controller, value); }

// The running preview is cut short by the engine as soon as it sees these.
void stop_previews(App& app) {
    app.engine.preview_enabled->store(false);
    app.engine.abort->store(true);
}

void handle(const AppRef& app, const ControllerEvent& event, uint8_t phase, bool toggle_mode,
            std::chrono::steady_clock::time_point received) {
    const bool idle = phase == phase_idle;
    const bool recording = phase == phase_recording;
    std::visit(
        overloaded{
            [&](const controller_event::Toggle&) {
                if (idle) start_recording(app, received);
                if (recording) stop_recording(app, received);
            },
            [&](const controller_event::KeyDown&) {
                if (idle) start_recording(app, received);
                if (recording && toggle_mode) stop_recording(app, received);
            },
            [&](const controller_event::KeyUp&) {
                if (recording && !toggle_mode) stop_recording(app, received);
            },
            [&](const controller_event::Cancel&) {
                if (recording) cancel_recording(app);
            },
            [&](const controller_event::Captured& captured) { store_captured_combination(app, captured.combination); },
            [&](const controller_event::MicrophoneFailed& failed) {
                // Too late for a recording that has been stopped or
                // cancelled since, or that a newer one has followed.
                if (recording && app->recording_id.load() == failed.recording) stop_recording(app, received);
            },
        },
        event);
}

// Ends the recording as soon as its stream fails, not at the user's next
// press. Runs on the sound library's thread, so it only queues a message.
StreamFailureNotice failure_notice(App& app, uint32_t recording) {
    return [controller = app.controller.get(), recording] {
        controller.send(controller_event::MicrophoneFailed{recording});
    };
}

// The test WAV stands in for what the microphone delivered, which is logged.
void substitute_test_samples(std::vector<float>& samples) {
    const std::optional<std::string> path = test_wav_setting();
    if (!path) return;
    append_log("Test: Mikrofon lieferte " + std::to_string(samples.size() / 16) + " ms, Spitze " +
               peak_text(recording_peak(samples)));
    if (std::optional<std::vector<float>> test = read_test_wav(path_from_utf8(*path))) samples = std::move(*test);
}

}  // namespace

void controller_loop(const AppRef& app, Receiver<ControllerEvent>& events) {
    while (std::optional<ControllerEvent> event = events.recv()) {
        const auto received = std::chrono::steady_clock::now();
        set_controller_marker(10);
        const uint8_t phase = app->phase.load();
        const bool toggle_mode = app->settings.lock()->mode == "toggle";
        handle(app, *event, phase, toggle_mode, received);
    }
}

void controller_thread(AppRef app, Receiver<ControllerEvent> events) { controller_loop(app, events); }

void start_controller(AppRef app, Receiver<ControllerEvent> events) {
    // The thread body must be copyable; the receiver is not.
    auto receiver = std::make_shared<Receiver<ControllerEvent>>(std::move(events));
    spawn_detached("controller", [app = std::move(app), receiver] { controller_thread(app, std::move(*receiver)); });
}

void start_recording(const AppRef& app, std::chrono::steady_clock::time_point asked) {
    std::string microphone;
    bool sounds = false;
    {
        auto settings = app->settings.lock();
        microphone = settings->microphone;
        sounds = settings->sounds;
    }
    append_log("Kürzel gedrückt, öffne Mikrofon „" + microphone + "“");
    // The number this recording gets once it runs; only this thread counts.
    const uint32_t number = app->recording_id.load() + 1;
    Result<std::string> device = app->audio.open_microphone(microphone, asked, failure_notice(*app, number));
    if (!device) {
        report_error(app, device.error());
        return;
    }
    append_log("Aufnahme gestartet: " + *device);
    app->phase.exchange(phase_recording);
    set_recording_flag(true);
    if (sounds) play_start_sound();
    set_status(*app, "recording", "");
    app->recording_id.fetch_add(1);
    if (!app->settings.lock()->live_preview) return;
    app->engine.abort->store(false);
    app->engine.preview_enabled->store(true);
    start_preview(app, number);
}

void stop_recording(const AppRef& app, std::chrono::steady_clock::time_point asked) {
    set_controller_marker(1);
    stop_previews(*app);
    Recording recording = app->audio.take_recording(asked);
    std::vector<float>& samples = recording.samples;
    set_controller_marker(2);
    substitute_test_samples(samples);
    set_recording_flag(false);
    Settings settings = clone_settings(*app);
    if (settings.sounds) play_stop_sound();
    const uint64_t audio_ms = recording_ms(samples.size());
    const float peak = recording_peak(samples);
    append_log("Aufnahme beendet: " + std::to_string(audio_ms) + " ms Ton, Spitze " + peak_text(peak));
    std::optional<std::string> rejection = recording_rejection(audio_ms, peak, settings.mode == "toggle");
    // A microphone that failed says so, whatever it left; a recording lost
    // on its way is no user's too short hold.
    if (rejection && recording.stream_error) rejection = microphone_failure_text(*recording.stream_error, false);
    if (recording.fault) rejection = recording.fault;
    if (rejection) {
        app->phase.exchange(phase_idle);
        report_error(app, *rejection);
        return;
    }
    app->phase.exchange(phase_transcribing);
    // A failed microphone is told at once; the text up to then follows into
    // the history alone.
    if (recording.stream_error) {
        report_error(app, microphone_failure_pending_text(*recording.stream_error));
    } else {
        set_status(*app, "transcribing", "");
    }
    start_transcribe_job(app, TranscribeJob{std::move(samples), std::move(settings), audio_ms, app->recording_id.load(),
                                            std::move(recording.stream_error)});
}

void cancel_recording(const AppRef& app) {
    append_log("Aufnahme abgebrochen (Abbruchtaste)");
    stop_previews(*app);
    app->audio.discard_recording();
    set_recording_flag(false);
    app->phase.exchange(phase_idle);
    set_status(*app, "idle", "");
}

void store_captured_combination(const AppRef& app, const std::string& combination) {
    const std::string target = app->capture_target.get();
    if (parse_combo(combination)) {
        auto settings = app->settings.lock();
        (target == "cancel_key" ? settings->cancel_key : settings->hotkey) = combination;
        save_settings_file(*settings);
        set_hotkeys(settings->hotkey, settings->cancel_key);
    }
    emit_bare_event("refresh");
}

}  // namespace vox
