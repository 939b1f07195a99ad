#include "core/audio/input_stream.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "core/audio/sample_mixing.h"
#include "platform/service.h"

namespace vox {

namespace {

using platform::AudioDeviceId;
using platform::AudioHost;
using platform::SampleFormat;

std::optional<AudioDeviceId> device_named(AudioHost& host, const std::string& microphone) {
    auto devices = host.input_devices();
    if (!devices) return std::nullopt;
    for (const AudioDeviceId& device : *devices) {
        auto name = host.device_name(device);
        if (name && *name == microphone) return device;
    }
    return std::nullopt;
}

std::optional<AudioDeviceId> choose_device(AudioHost& host, const std::string& microphone) {
    if (!microphone.empty()) {
        if (auto device = device_named(host, microphone)) return device;
    }
    return host.default_input_device();
}

template <class Sample>
platform::InputDataCallback data_callback(std::shared_ptr<SampleBuffer> buffer, LevelCell level, uint32_t channels) {
    return [buffer = std::move(buffer), level = std::move(level), channels](const void* data, std::size_t count) {
        on_input_samples(*buffer, *level, channels, std::span(static_cast<const Sample*>(data), count));
    };
}

std::optional<platform::InputDataCallback> data_callback_for(SampleFormat format,
                                                             const std::shared_ptr<SampleBuffer>& buffer,
                                                             const LevelCell& level, uint32_t channels) {
    switch (format) {
        case SampleFormat::I16:
            return data_callback<int16_t>(buffer, level, channels);
        case SampleFormat::I32:
            return data_callback<int32_t>(buffer, level, channels);
        case SampleFormat::U16:
            return data_callback<uint16_t>(buffer, level, channels);
        case SampleFormat::F32:
            return data_callback<float>(buffer, level, channels);
        default:
            return std::nullopt;
    }
}

// Where the user chooses and checks the microphones: the system's own settings.
#ifdef _WIN32
constexpr const char* no_microphone = "Kein Mikrofon gefunden. Prüfe die Windows-Toneinstellungen.";
#else
constexpr const char* no_microphone = "Kein Mikrofon gefunden. Prüfe die Toneinstellungen des Systems.";
#endif

std::string cannot_start(const std::string& name, const std::string& error) {
    return "Mikrofon „" + name + "“ lässt sich nicht starten: " + error;
}

}  // namespace

Result<OpenedStream> open_input_stream(const std::string& microphone, const LevelCell& level,
                                       std::chrono::steady_clock::time_point from, StreamFailureNotice on_failure) {
    AudioHost& host = platform::service<AudioHost>();
    auto device = choose_device(host, microphone);
    if (!device) return err(no_microphone);
    auto read_name = host.device_name(*device);
    std::string name = read_name ? *read_name : "Mikrofon";

    auto config = host.default_input_config(*device);
    if (!config) return err("Mikrofon „" + name + "“ lässt sich nicht öffnen: " + config.error());
    auto buffer = make_sample_buffer(config->sample_rate);
    uint32_t mixing_channels = config->channels == 0 ? 1 : config->channels;

    auto on_data = data_callback_for(config->format, buffer, level, mixing_channels);
    if (!on_data) {
        return err("Mikrofon „" + name + "“ liefert ein Format, das Voxtrellis nicht kennt (" +
                   std::string(platform::sample_format_name(config->format)) + ").");
    }
    // The error is kept before anyone is told, so that the recording taken
    // on the notice carries it.
    auto on_error = [buffer, on_failure = std::move(on_failure)](const std::string& error) {
        if (on_audio_stream_error(*buffer, error) && on_failure) on_failure();
    };
    auto stream = host.build_input_stream(*device, config->channels, config->sample_rate, config->format,
                                          std::move(*on_data), std::move(on_error));
    if (!stream) return err(cannot_start(name, stream.error()));
    auto played = (*stream)->play(from);
    if (!played) return err(cannot_start(name, played.error()));
    return OpenedStream{std::move(*stream), std::move(buffer), config->sample_rate, std::move(name)};
}

bool on_audio_stream_error(SampleBuffer& buffer, const std::string& error) {
    std::fprintf(stderr, "audio stream error: %s\n", error.c_str());
    std::lock_guard guard(buffer.lock);
    if (buffer.stream_error) return false;
    buffer.stream_error = error;
    return true;
}

}  // namespace vox
