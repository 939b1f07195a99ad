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
    ~PulseInputStream() override;
    Result<void> play(std::chrono::steady_clock::time_point from) override;
    CaptureEnd finish(std::chrono::steady_clock::time_point until) override;

private:
    PulseInputStream(std::unique_ptr<PulseConnection> pulse, const pa_sample_spec& spec, InputDataCallback on_data,
                     StreamErrorCallback on_error);
    Result<void> connect(const AudioDeviceId& device);
    // The stream position (in bytes) of what the source captured at the
    // moment `at` (pa_rtclock_now()), by timing fresh from the server.
    std::optional<uint64_t> position_at(pa_usec_t at);
    void read_queued();
    uint64_t frames(uint64_t bytes) const;
    static void on_read(pa_stream* stream, std::size_t bytes, void* self);
    static void on_state(pa_stream* stream, void* self);
    static void on_done(pa_stream* stream, int success, void* self);
    static void on_deadline(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    std::unique_ptr<PulseConnection> pulse_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_;
    InputDataCallback on_data_;
    StreamErrorCallback on_error_;
    // When the recording began (pa_rtclock_now()).
    pa_usec_t from_ = 0;
    // Guarded by the loop's lock. Positions count the bytes of the stream
    // from its connection on; the recording is [first_byte_, last_byte_).
    bool playing_ = false;
    bool ending_ = false;
    bool finished_ = false;
    uint64_t bytes_read_ = 0;
    uint64_t first_byte_ = 0;
    std::optional<uint64_t> last_byte_;
    bool deadline_passed_ = false;
    uint64_t delivered_ = 0, before_ = 0, after_ = 0;
};

}  // namespace vox::platform
