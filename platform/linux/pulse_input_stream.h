#pragma once
// A record stream on its own connection, so that its event thread runs only
// this stream's callbacks and stops with it.
#include <memory>
#include <optional>

#include "platform/audio_host.h"
#include "platform/linux/pulse_connection.h"

namespace vox::platform {

class PulseInputStream : public InputStream {
public:
    // Uses the given connection when it is ready, else makes one.
    static Result<std::unique_ptr<InputStream>> build(std::unique_ptr<PulseConnection> pulse,
                                                      const AudioDeviceId& device, uint16_t channels,
                                                      uint32_t sample_rate, SampleFormat format,
                                                      InputDataCallback on_data, StreamErrorCallback on_error);
    // Takes in what the source captured up to this moment, then stops.
    ~PulseInputStream() override;
    Result<void> play() override;

private:
    PulseInputStream(std::unique_ptr<PulseConnection> pulse, const pa_sample_spec& spec, InputDataCallback on_data,
                     StreamErrorCallback on_error);
    Result<void> connect(const AudioDeviceId& device);
    void take_in_what_was_captured();
    static void on_read(pa_stream* stream, std::size_t bytes, void* self);
    static void on_state(pa_stream* stream, void* self);
    static void on_done(pa_stream* stream, int success, void* self);
    static void on_deadline(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    std::unique_ptr<PulseConnection> pulse_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_;
    InputDataCallback on_data_;
    StreamErrorCallback on_error_;
    // Guarded by the loop's lock.
    bool playing_ = false;
    uint64_t bytes_read_ = 0;
    // While the stream is being released: the read position up to which
    // samples still belong to the recording, and whether waiting is over.
    std::optional<uint64_t> last_byte_;
    bool deadline_passed_ = false;
};

}  // namespace vox::platform
