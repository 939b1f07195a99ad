/*
 * Runs one EngineThread on a single thread, which takes requests one at a time until the receiver
 * yields nothing. Each request is sent by std::visit to the serve overload for its type. Four
 * things carry over between requests: any backend init error, the loaded engine, and two atomic
 * flags that other threads hold copies of. A Load replaces the engine, Transcribe and Preview need
 * one, and every serve overload sends exactly one reply on the request's own channel.
 */
#include "core/engine/engine_thread.h"

#include <optional>
#include <string>

#include "core/app/phase_markers.h"
#include "core/engine/backends.h"
#include "core/engine/device_list.h"
#include "core/engine/loaded_engine.h"
#include "core/engine/model_loading.h"
#include "core/engine/transcription_run.h"
#include "core/util/text.h"

namespace vox {

namespace {

// Reply to a Transcribe that arrives while no engine is loaded.
constexpr const char* no_model_text = "Kein Modell geladen. Wähle unter Modelle eines aus.";

class EngineThread {
public:
    // Both flags are shared pointers, so other threads holding copies can set them while a run is
    // in progress.
    EngineThread(AbortFlag abort, AbortFlag preview_enabled)
        : abort_(std::move(abort)), preview_enabled_(std::move(preview_enabled)) {}

    void init_backends() {
        // A failure here is not reported at once; it is kept and returned as the error of every
        // later Load.
        if (auto error = vox::init_backends_default()) init_error_ = error->display();
    }

    void serve(EngineRequest::Load& request) {
        // The old engine goes first, so a Load that fails leaves no model loaded and later
        // transcriptions get the no-model reply.
        loaded_.reset();
        if (init_error_) {
            request.reply.send(err(*init_error_));
            return;
        }
        // The same abort flag is passed on, so the new session polls the flag that the other
        // threads hold.
        auto engine = load_engine_model(request.model_path, request.device, request.threads, abort_);
        if (!engine.ok()) {
            request.reply.send(err(engine.error()));
            return;
        }
        loaded_.emplace(std::move(engine).value());
        request.reply.send(loaded_->info);
    }

    void serve(EngineRequest::Transcribe& request) {
        // Clears a stop left over from an earlier run so this run is not aborted at once; Preview
        // does not clear it.
        abort_->exchange(false);
        if (!loaded_) {
            request.reply.send(err(no_model_text));
            return;
        }
        // The result goes back as it is, an error included.
        request.reply.send(engine_transcribe(*loaded_, request.samples, request.language, request.vocabulary));
    }

    void serve(EngineRequest::Preview& request) {
        // The marker is 1 only while the preview runs and is back at 0 before the reply goes out.
        phase_markers().set(PhaseMarker::engine, 1);
        Result<std::string> answer = preview(request);
        phase_markers().set(PhaseMarker::engine, 0);
        request.reply.send(std::move(answer));
    }

    void serve(EngineRequest::ListDevices& request) { request.reply.send(to_device_info(list_devices())); }

private:
    Result<std::string> preview(const EngineRequest::Preview& request) {
        // Nothing runs without a model or while previews are switched off.
        if (!loaded_ || !preview_enabled_->load()) return err("keine Vorschau");
        auto outcome = engine_transcribe(*loaded_, request.samples, request.language, request.vocabulary);
        // A stop or cancel during the run makes its text worthless.
        if (abort_->load() || !preview_enabled_->load()) return err("abgebrochen");
        if (!outcome.ok()) return err(outcome.error());
        // Moves the text out of the finished transcription; its timing is dropped.
        return std::move(outcome.value().text);
    }

    AbortFlag abort_;
    AbortFlag preview_enabled_;
    // Set only by init_backends; while it holds a value, every Load fails with it.
    std::optional<std::string> init_error_;
    // Empty until a Load succeeds, and emptied again at the start of every Load.
    std::optional<LoadedEngine> loaded_;
};

}  // namespace

std::vector<DeviceInfo> to_device_info(const std::vector<DeviceDescriptor>& descriptors) {
    std::vector<DeviceInfo> devices;
    // Keeps the order of the descriptors; only the description is trimmed.
    for (const DeviceDescriptor& d : descriptors) devices.push_back({d.name, d.kind, std::string(trim(d.description))});
    return devices;
}

void engine_loop(Receiver<EngineRequest> requests, AbortFlag abort, AbortFlag preview_enabled) {
    EngineThread engine(std::move(abort), std::move(preview_enabled));
    engine.init_backends();
    // The loop ends when recv returns nothing.
    while (auto request = requests.recv()) {
        std::visit([&](auto& message) { engine.serve(message); }, request->message);
    }
}

}  // namespace vox
