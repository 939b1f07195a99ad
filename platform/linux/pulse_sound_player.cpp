#include "platform/linux/pulse_sound_player.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <optional>

#include "core/dictation/wav_layout.h"
#include "core/util/named_thread.h"

namespace vox::platform {

namespace {

void play_blocking(pa_sample_spec spec, std::span<const uint8_t> samples) {
    int error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "Voxtrellis", PA_STREAM_PLAYBACK, nullptr, "Signal", &spec, nullptr, nullptr, &error);
    if (!stream) return;
    if (pa_simple_write(stream, samples.data(), samples.size(), &error) == 0) pa_simple_drain(stream, &error);
    pa_simple_free(stream);
}

}  // namespace

void PulseSoundPlayer::play_wav_async(std::span<const uint8_t> wav) {
    const std::optional<WavLayout> layout = find_wav_layout(wav);
    if (!layout || layout->bits != 16 || layout->channels > PA_CHANNELS_MAX || layout->data.empty()) return;
    pa_sample_spec spec{PA_SAMPLE_S16LE, layout->rate, uint8_t(layout->channels)};
    if (!pa_sample_spec_valid(&spec)) return;
    spawn_detached(std::nullopt, [spec, samples = layout->data] { play_blocking(spec, samples); });
}

}  // namespace vox::platform
