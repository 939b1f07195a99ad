#include "platform/linux/pulse_input_stream.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <utility>

namespace vox::platform {

namespace {

// Small fragments: the live preview wants fresh samples, and a stop waits
// for the last one.
constexpr uint32_t fragment_ms = 20;
// How long a stop waits at most for samples the source has captured but not
// yet handed over: a few fragments of a working source.
constexpr uint32_t capture_wait_ms = 250;

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
            return PA_SAMPLE_S16NE;
        case SampleFormat::I32:
            return PA_SAMPLE_S32NE;
        case SampleFormat::F32:
            return PA_SAMPLE_FLOAT32NE;
        default:
            return std::nullopt;
    }
}

}  // namespace

Result<std::unique_ptr<InputStream>> PulseInputStream::build(std::unique_ptr<PulseConnection> pulse,
                                                             const AudioDeviceId& device, uint16_t channels,
                                                             uint32_t sample_rate, SampleFormat format,
                                                             InputDataCallback on_data, StreamErrorCallback on_error) {
    auto pulse_sample = pulse_format(format);
    if (!pulse_sample) return err("PulseAudio cannot record " + std::string(sample_format_name(format)));
    pa_sample_spec spec{*pulse_sample, sample_rate, static_cast<uint8_t>(channels)};
    if (channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return err("Invalid sample format");
    if (!pulse || !pulse->wait_until_ready()) {
        auto made = PulseConnection::connect();
        if (!made) return Error{made.error()};
        pulse = std::move(*made);
    }
    std::unique_ptr<PulseInputStream> stream(
        new PulseInputStream(std::move(pulse), spec, std::move(on_data), std::move(on_error)));
    auto connected = stream->connect(device);
    if (!connected) return Error{connected.error()};
    return std::unique_ptr<InputStream>(std::move(stream));
}

PulseInputStream::PulseInputStream(std::unique_ptr<PulseConnection> pulse, const pa_sample_spec& spec,
                                   InputDataCallback on_data, StreamErrorCallback on_error)
    : pulse_(std::move(pulse)), spec_(spec), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

PulseInputStream::~PulseInputStream() {
    if (stream_) {
        PulseConnection::Lock lock(*pulse_);
        if (playing_) take_in_what_was_captured();
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    pulse_.reset();  // joins the event thread
}

// The server hands a record stream its samples a fragment at a time, some
// time after the source captured them; a stream cut off at once would lose
// the last words spoken before the key went up. So the samples the source
// has captured up to now are awaited, and nothing captured later is passed
// on. A source that stalls is not waited for long.
void PulseInputStream::take_in_what_was_captured() {
    pulse_->wait(pa_stream_update_timing_info(stream_, &PulseInputStream::on_done, this));
    pa_usec_t captured = 0;
    if (pa_stream_get_time(stream_, &captured) < 0) return;
    last_byte_ = pa_usec_to_bytes(captured, &spec_);
    deadline_passed_ = false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(pulse_->loop());
    pa_time_event* deadline =
        pa_context_rttime_new(pulse_->context(), pa_rtclock_now() + capture_wait_ms * PA_USEC_PER_MSEC,
                              &PulseInputStream::on_deadline, this);
    while (bytes_read_ < *last_byte_ && !deadline_passed_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        pa_threaded_mainloop_wait(pulse_->loop());
    }
    if (deadline) api->time_free(deadline);
}

// The stream runs from here on, but hands on nothing before play(): so
// play() needs no request to the server, and the fragment that arrives
// first after it holds what the source captured just before.
Result<void> PulseInputStream::connect(const AudioDeviceId& device) {
    PulseConnection::Lock lock(*pulse_);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(pulse_->context(), "Voxtrellis", &spec_, &map);
    if (!stream_) return err(pulse_->last_error());
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragment_ms * PA_USEC_PER_MSEC, &spec_));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, device.c_str(), &attr, flags) < 0) return err(pulse_->last_error());
    for (;;) {
        pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) return {};
        if (!PA_STREAM_IS_GOOD(state)) return err(pulse_->last_error());
        pa_threaded_mainloop_wait(pulse_->loop());
    }
}

Result<void> PulseInputStream::play() {
    PulseConnection::Lock lock(*pulse_);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return err(pulse_->last_error());
    playing_ = true;
    return {};
}

void PulseInputStream::on_read(pa_stream* stream, std::size_t, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    const std::size_t sample_bytes = pa_sample_size(&me->spec_);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        std::size_t kept = bytes;
        if (me->last_byte_) {
            const uint64_t left = *me->last_byte_ - std::min(*me->last_byte_, me->bytes_read_);
            kept = static_cast<std::size_t>(std::min<uint64_t>(bytes, left));
        }
        // A hole (data lost in the server) comes without data; skip it.
        if (data && kept > 0 && me->playing_) me->on_data_(data, kept / sample_bytes);
        me->bytes_read_ += bytes;
        pa_stream_drop(stream);
    }
    if (me->last_byte_) pa_threaded_mainloop_signal(me->pulse_->loop(), 0);
}

void PulseInputStream::on_state(pa_stream* stream, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    if (me->playing_ && pa_stream_get_state(stream) == PA_STREAM_FAILED) me->on_error_(me->pulse_->last_error());
    pa_threaded_mainloop_signal(me->pulse_->loop(), 0);
}

void PulseInputStream::on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    me->deadline_passed_ = true;
    pa_threaded_mainloop_signal(me->pulse_->loop(), 0);
}

void PulseInputStream::on_done(pa_stream*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseInputStream*>(self)->pulse_->loop(), 0);
}

}  // namespace vox::platform
