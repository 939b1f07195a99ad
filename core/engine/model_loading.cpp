/*
 * Serves a Load by listing devices, picking one from the setting, loading the model and reading
 * its capabilities. It then opens a session, clears the abort flag and installs it, and runs a
 * silent warm-up. Finally it gathers an EngineInfo that includes the elapsed time. Each failing
 * step returns a user-facing message built from the underlying error's display text.
 */
#include "core/engine/model_loading.h"

#include <chrono>

#include "core/engine/run.h"
#include "core/engine/transcription_run.h"
#include "core/util/text.h"

namespace vox {

namespace {

constexpr std::size_t warm_up_samples = 16000;  // one second at 16 kHz

const DeviceDescriptor* first_where(const std::vector<DeviceDescriptor>& devices, bool want_cpu) {
    for (const DeviceDescriptor& device : devices) {
        // With want_cpu true this finds the first device whose kind is exactly "cpu"; with false,
        // the first whose kind is anything else.
        if ((device.kind == "cpu") == want_cpu) return &device;
    }
    return nullptr;
}

// The result is thrown away: the warm-up only prepares the model's buffers.
void warm_up(Session& session, const Capabilities& caps) {
    RunOptions options;
    // The language is whatever select_language returns for the model's list and "de".
    options.language = select_language(caps.languages, "de");
    const std::vector<float> silence(warm_up_samples, 0.0f);
    (void)run(session, silence, options);
}

std::string device_description(const Model& model) {
    auto device = model_device_info(model);
    // A failed device lookup gives an empty description rather than failing the load.
    return device.ok() ? std::string(trim(device.value().description)) : std::string();
}

}  // namespace

const DeviceDescriptor* choose_device(const std::vector<DeviceDescriptor>& devices, const std::string& setting) {
    // For example, with devices cpu then cuda, "gpu" picks cuda; with only cpu, "gpu" falls back
    // to cpu; "GPU" or "cpu" picks cpu.
    if (setting == "gpu") {
        if (const DeviceDescriptor* other = first_where(devices, false)) return other;
    }
    return first_where(devices, true);
}

Result<LoadedEngine> load_engine_model(const std::string& model_path, const std::string& device,
                                       std::int32_t threads, const AbortFlag& abort) {
    // The timing covers device listing, model load, session setup and warm-up.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<DeviceDescriptor> devices = list_devices();
    // chosen points into devices, which lives until the model has been loaded with its handle.
    const DeviceDescriptor* chosen = choose_device(devices, device);
    if (chosen == nullptr) return err("Kein Rechengerät gefunden (Engine-DLLs fehlen neben der EXE?).");

    auto model = load_model(model_path, ModelLoadParams{chosen->handle});
    if (!model.ok()) return err("Modell lässt sich nicht laden: " + model.error().display());
    auto caps = model_capabilities(model.value());
    if (!caps.ok()) return err(caps.error().display());
    auto session = open_session(model.value(), SessionOptions{threads, 0, 0});
    if (!session.ok()) return err("Sitzung lässt sich nicht öffnen: " + session.error().display());

    // A stale stop is cleared before the flag is installed, so the warm-up is not aborted at once
    // but can still be stopped.
    abort->exchange(false);
    set_abort_flag(session.value(), abort);
    warm_up(session.value(), caps.value());

    EngineInfo info;
    info.model_path = model_path;
    info.arch = model_arch(model.value());
    info.variant = model_variant(model.value());
    info.backend = model_backend(model.value());
    info.device = device_description(model.value());
    info.languages = caps.value().languages;
    info.language_detect = caps.value().language_detect;
    info.load_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return LoadedEngine{std::move(info), std::move(model.value()), std::move(session.value())};
}

}  // namespace vox
