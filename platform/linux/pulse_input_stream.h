#pragma once
// A record stream on its own connection, so that its event thread runs only
// this stream's callbacks and stops with it.
#include <memory>

#include "platform/audio_host.h"
#include "platform/linux/pulse_connection.h"

namespace vox::platform {

class PulseInputStream : public InputStream {
public:
    static Result<std::unique_ptr<InputStream>> build(const AudioDeviceId& device, uint16_t channels,
                                                      uint32_t sample_rate, SampleFormat format,
                                                      InputDataCallback on_data, StreamErrorCallback on_error);
    ~PulseInputStream() override;
    Result<void> play() override;

private:
    PulseInputStream(std::unique_ptr<PulseConnection> pulse, std::size_t sample_bytes, InputDataCallback on_data,
                     StreamErrorCallback on_error);
    Result<void> connect_corked(const AudioDeviceId& device, const pa_sample_spec& spec);
    static void on_read(pa_stream* stream, std::size_t bytes, void* self);
    static void on_state(pa_stream* stream, void* self);
    static void on_success(pa_stream* stream, int success, void* self);

    std::unique_ptr<PulseConnection> pulse_;
    pa_stream* stream_ = nullptr;
    std::size_t sample_bytes_;
    InputDataCallback on_data_;
    StreamErrorCallback on_error_;
    bool playing_ = false;  // guarded by the loop's lock
    int play_result_ = -1;
};

}  // namespace vox::platform
