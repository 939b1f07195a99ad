#pragma once
// The sound host on Windows: WASAPI in shared mode. Every active capture
// endpoint is an input device; its id is the endpoint id, its name the
// friendly name the sound settings show, its configuration the mix format
// the audio engine records in.
#include <thread>

#include "platform/audio_host.h"

namespace vox::platform {

class WasapiAudioHost : public AudioHost {
public:
    // Readies the audio engine's client side at once, on a thread of its
    // own: the first microphone opened must not wait for that, or the first
    // words of the first dictation are lost.
    WasapiAudioHost();
    ~WasapiAudioHost() override;
    WasapiAudioHost(const WasapiAudioHost&) = delete;
    WasapiAudioHost& operator=(const WasapiAudioHost&) = delete;

    Result<std::vector<AudioDeviceId>> input_devices() override;
    Result<std::string> device_name(const AudioDeviceId& device) override;
    std::optional<AudioDeviceId> default_input_device() override;
    Result<InputConfig> default_input_config(const AudioDeviceId& device) override;
    Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDeviceId& device, uint16_t channels,
                                                            uint32_t sample_rate, SampleFormat format,
                                                            InputDataCallback on_data,
                                                            StreamErrorCallback on_error) override;

private:
    std::thread warm_up_;
};

}  // namespace vox::platform
