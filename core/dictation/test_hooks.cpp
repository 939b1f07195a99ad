#include "core/dictation/test_hooks.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/app/phase_markers.h"
#include "core/audio/resampler.h"
#include "core/dictation/autorun_seconds.h"
#include "core/dictation/wav_layout.h"
#include "core/store/log.h"
#include "core/util/named_thread.h"
#include "core/util/utf8.h"
#include "platform/environment.h"

namespace vox {

namespace {

constexpr std::chrono::seconds autorun_start_delay{5};
constexpr std::chrono::seconds watchdog_period{1};

std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    try {
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) return std::nullopt;
        return bytes;
    } catch (const std::ios_base::failure&) {
        // A folder opens as a stream but cannot be read.
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
    std::optional<std::string> value = platform::environment_variable(name);
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> test_wav_setting() { return environment_text("VOXTRELLIS_TEST_WAV"); }

std::optional<float> autorun_setting() {
    const std::optional<std::string> text = environment_text("VOXTRELLIS_TEST_AUTORUN");
    if (!text) return std::nullopt;
    return parse_autorun_seconds(*text);
}

std::optional<std::vector<float>> read_test_wav(const std::filesystem::path& path) {
    const std::optional<std::vector<uint8_t>> file = read_whole_file(path);
    if (!file) return std::nullopt;
    const std::optional<WavLayout> wav = find_wav_layout(*file);
    // A declared rate far below any real recording would make the conversion
    // to 16 kHz produce an output out of all proportion to the file.
    if (!wav || wav->bits != 16 || wav->rate < minimum_input_rate) return std::nullopt;
    return resample_to_16k(to_mono_f32(wav->data, wav->channels), wav->rate);
}

void autorun_thread(const Sender<ControllerEvent>& controller, float seconds, const Pacing& pacing) {
    pacing.sleep(autorun_start_delay);
    controller.send(controller_event::Toggle{});
    const std::optional<std::chrono::milliseconds> length = autorun_duration(seconds);
    if (!length) return;
    pacing.sleep(*length);
    controller.send(controller_event::Toggle{});
}

std::string watchdog_line(const App& app) {
    const PhaseMarkers& markers = phase_markers();
    auto marker = [&](PhaseMarker m) { return std::to_string(markers.get(m)); };
    return "Wächter: Phase " + std::to_string(app.phase.load()) + ", Vorschau " + marker(PhaseMarker::preview) +
           ", Steuerung " + marker(PhaseMarker::controller) + ", Ton " + marker(PhaseMarker::audio) + ", Engine " +
           marker(PhaseMarker::engine) + ", Hook " + marker(PhaseMarker::hook);
}

void watchdog_thread(const AppRef& app, const Pacing& pacing) {
    for (;;) {
        pacing.sleep(watchdog_period);
        if (app->phase.load() != phase_idle) append_log(watchdog_line(*app));
    }
}

void start_test_hooks(const AppRef& app, const Sender<ControllerEvent>& controller) {
    if (const std::optional<float> seconds = autorun_setting()) {
        spawn_detached(std::nullopt, [controller, seconds = *seconds] { autorun_thread(controller, seconds); });
    }
    if (test_wav_setting()) spawn_detached(std::nullopt, [app] { watchdog_thread(app); });
}

}  // namespace vox
