#pragma once
// The sound host on Linux: PulseAudio (which PipeWire desktops serve too).
// Every source counts as an input device, monitors of outputs included; a
// device's id is the source's name, its display name the description.
#include <memory>
#include <mutex>

#include "platform/audio_host.h"
#include "platform/linux/pulse_connection.h"

namespace vox::platform {

class PulseAudioHost : public AudioHost {
public:
    // Starts connecting at once: opening a microphone must not wait for a
    // connection, or the first words of a dictation are lost.
    PulseAudioHost();

    Result<std::vector<AudioDeviceId>> input_devices() override;
    Result<std::string> device_name(const AudioDeviceId& device) override;
    std::optional<AudioDeviceId> default_input_device() override;
    Result<InputConfig> default_input_config(const AudioDeviceId& device) override;
    Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDeviceId& device, uint16_t channels,
                                                            uint32_t sample_rate, SampleFormat format,
                                                            InputDataCallback on_data,
                                                            StreamErrorCallback on_error) override;

private:
    struct Source;
    // The queries share one connection, made again when the server went away.
    Result<PulseConnection*> connection();
    Result<std::vector<Source>> sources(const char* only_name);

    std::mutex mutex_;
    std::unique_ptr<PulseConnection> connection_;
    // The connection the next input stream takes, made while nobody waits.
    std::unique_ptr<PulseConnection> standby_;
};

}  // namespace vox::platform
