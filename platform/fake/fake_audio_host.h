#pragma once
// A scripted sound host: the test lists the devices with their names,
// configurations and failures, then feeds blocks to the stream that the code
// under test opened. Feeding and releasing or finishing exclude each other,
// as with a real host: no data callback runs once a stream's release or
// finish has returned.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_host.h"

namespace vox::platform {

struct FakeAudioDevice {
    FakeAudioDevice(AudioDeviceId id, std::optional<std::string> name,
                    InputConfig config = {48000, 1, SampleFormat::F32})
        : id(std::move(id)), name(std::move(name)), config(config) {}

    AudioDeviceId id;
    std::optional<std::string> name;  // nothing: the name cannot be read
    InputConfig config;
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
};

// What the code asked for when it built a stream.
struct FakeStreamRequest {
    AudioDeviceId device;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

class FakeAudioHost : public AudioHost {
public:
    // Replaces the whole script; call before the code under test runs.
    void set_devices(std::vector<FakeAudioDevice> devices, std::optional<AudioDeviceId> default_device);
    void set_enumeration_error(std::optional<std::string> error);

    // Hands one block to the live stream's data callback; false when no
    // stream is playing.
    bool feed(const void* samples, std::size_t count);
    template <class Sample>
    bool feed(const std::vector<Sample>& block) {
        return feed(block.data(), block.size());
    }
    bool report_error(const std::string& error);
    // What the next finished stream tells of its end; without it, that every
    // frame fed belongs to the recording.
    void set_capture_end(std::optional<CaptureEnd> end);

    bool stream_playing() const;
    std::size_t streams_built() const;
    std::size_t streams_released() const;
    std::size_t streams_finished() const;
    std::optional<FakeStreamRequest> last_request() const;

    Result<std::vector<AudioDeviceId>> input_devices() override;
    Result<std::string> device_name(const AudioDeviceId& device) override;
    std::optional<AudioDeviceId> default_input_device() override;
    Result<InputConfig> default_input_config(const AudioDeviceId& device) override;
    Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDeviceId& device, uint16_t channels,
                                                            uint32_t sample_rate, SampleFormat format,
                                                            InputDataCallback on_data,
                                                            StreamErrorCallback on_error) override;

private:
    class Stream;
    struct LiveStream {
        Stream* stream = nullptr;
        bool playing = false;
        InputDataCallback on_data;
        StreamErrorCallback on_error;
        uint16_t channels = 1;
        uint64_t frames_fed = 0;
    };
    const FakeAudioDevice* find(const AudioDeviceId& device) const;
    void release(Stream* stream);
    Result<void> play(Stream* stream);
    CaptureEnd finish(Stream* stream);

    mutable std::mutex mutex_;
    std::vector<FakeAudioDevice> devices_;
    std::optional<AudioDeviceId> default_device_;
    std::optional<std::string> enumeration_error_;
    std::vector<LiveStream> live_;
    std::size_t built_ = 0;
    std::size_t released_ = 0;
    std::size_t finished_ = 0;
    std::optional<CaptureEnd> capture_end_;
    std::optional<FakeStreamRequest> last_request_;
};

}  // namespace vox::platform
