#include "platform/linux/pulse_input_stream.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "core/audio/capture_wait.h"

namespace vox::platform {

namespace {

// Small fragments: the live preview wants fresh samples, and a stop waits
// for the last one. A source with blocks of its own hands over larger ones.
constexpr uint32_t fragment_ms = 20;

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

// The moment `at` on the clock of pa_rtclock_now().
pa_usec_t rtclock_of(std::chrono::steady_clock::time_point at) {
    const auto ago = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - at);
    const pa_usec_t now = pa_rtclock_now();
    const auto back = static_cast<pa_usec_t>(std::max<int64_t>(ago.count(), 0));
    return now > back ? now - back : 0;
}

// The part of [begin, end) that lies below `limit`.
uint64_t below(uint64_t begin, uint64_t end, uint64_t limit) { return std::min(end, limit) - std::min(begin, limit); }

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
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    pulse_.reset();  // joins the event thread
}

// The stream runs from here on and its samples wait in its queue until
// play() tells which of them belong to the recording.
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

// The stream's time is that of the sample its source captures at the
// moment, counted in the stream's own samples: the server tells it with the
// source's latency, fresh for each question (smoothed, as libpulse
// interpolates it, it would trail a source that hands over much at once).
// It alone tells apart what a source captured before the recording began
// and hands over on connection (a null source the samples of up to two
// seconds, a pipe source all it was fed meanwhile) and what a source that
// works in blocks (two seconds for the sine source) hands over after it
// ended.
std::optional<uint64_t> PulseInputStream::position_at(pa_usec_t at) {
    pulse_->wait(pa_stream_update_timing_info(stream_, &PulseInputStream::on_done, this));
    pa_usec_t time = 0;
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) || !info || pa_stream_get_time(stream_, &time) < 0) {
        return std::nullopt;
    }
    // The answer holds for the moment the server gave it.
    const pa_usec_t age = pa_timeval_age(&info->timestamp);
    const pa_usec_t now = pa_rtclock_now();
    const pa_usec_t answered = now > age ? now - age : 0;
    const pa_usec_t since = answered > at ? answered - at : 0;
    return pa_usec_to_bytes(time > since ? time - since : 0, &spec_);
}

// Without the stream's time, the recording begins with what arrives from now
// on and ends with what has arrived at the stop.
Result<void> PulseInputStream::play(std::chrono::steady_clock::time_point from) {
    from_ = rtclock_of(from);
    PulseConnection::Lock lock(*pulse_);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return err(pulse_->last_error());
    first_byte_ = position_at(from_).value_or(bytes_read_ + pa_stream_readable_size(stream_));
    playing_ = true;
    read_queued();
    return {};
}

CaptureEnd PulseInputStream::finish(std::chrono::steady_clock::time_point until) {
    const pa_usec_t asked = pa_rtclock_now();
    const pa_usec_t end_at = std::min(rtclock_of(until), asked);
    PulseConnection::Lock lock(*pulse_);
    CaptureEnd end;
    if (!playing_ || finished_) {
        finished_ = true;
        return end;
    }
    // What arrives while the server is asked waits until the end is known.
    ending_ = true;
    const bool good = PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    last_byte_ = (good ? position_at(end_at) : std::nullopt).value_or(bytes_read_);
    ending_ = false;
    read_queued();

    // The reported latency: what the source captured and this stream has not
    // read yet; a block of the source's size may be still being filled.
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) latency = 0;
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
    const pa_usec_t block = attr ? pa_bytes_to_usec(attr->fragsize, &spec_) : 0;
    const auto wait = static_cast<pa_usec_t>(capture_end_wait(std::chrono::microseconds(latency + block)).count());
    deadline_passed_ = false;
    pa_time_event* deadline =
        pa_context_rttime_new(pulse_->context(), end_at + wait, &PulseInputStream::on_deadline, this);
    while (bytes_read_ < *last_byte_ && !deadline_passed_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        pa_threaded_mainloop_wait(pulse_->loop());
    }
    if (deadline) pa_threaded_mainloop_get_api(pulse_->loop())->time_free(deadline);
    end.timed_out = bytes_read_ < *last_byte_ && deadline_passed_;
    end.waited_ms = static_cast<uint32_t>((pa_rtclock_now() - asked) / PA_USEC_PER_MSEC);

    // Now that the stream's time is known up to the end, whatever was handed
    // on as the recording's beginning but lies further back than the end
    // minus the time the recording took came from before it.
    const uint64_t span = pa_usec_to_bytes(end_at > from_ ? end_at - from_ : 0, &spec_);
    const uint64_t earliest = *last_byte_ > span ? *last_byte_ - span : 0;
    const uint64_t handed_end = std::max(first_byte_, std::min(bytes_read_, *last_byte_));
    end.drop_leading = frames(below(first_byte_, handed_end, earliest));
    finished_ = true;
    end.frames_delivered = frames(delivered_);
    end.frames_before = frames(before_) + end.drop_leading;
    end.frames_after = frames(after_);
    return end;
}

uint64_t PulseInputStream::frames(uint64_t bytes) const { return bytes / pa_frame_size(&spec_); }

// Hands on the queued fragments' part that belongs to the recording. A hole
// (data lost in the server) keeps its place as silence, so that every
// sample stays where the stream's time puts it.
void PulseInputStream::read_queued() {
    const std::size_t sample_bytes = pa_sample_size(&spec_);
    while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
        const uint64_t begin = bytes_read_;
        const uint64_t end = begin + bytes;
        const uint64_t from = std::max(begin, first_byte_);
        const uint64_t to = last_byte_ ? std::min(end, *last_byte_) : end;
        delivered_ += bytes;
        before_ += below(begin, end, first_byte_);
        if (last_byte_) after_ += (end - begin) - below(begin, end, *last_byte_);
        if (to > from) {
            std::vector<uint8_t> silence;
            const uint8_t* kept = nullptr;
            if (data) {
                kept = static_cast<const uint8_t*>(data) + (from - begin);
            } else {
                silence.assign(to - from, 0);
                kept = silence.data();
            }
            on_data_(kept, (to - from) / sample_bytes);
        }
        bytes_read_ = end;
        pa_stream_drop(stream_);
    }
}

void PulseInputStream::on_read(pa_stream*, std::size_t, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    // Before play() and while finish() asks for the end the samples wait in
    // the queue; after finish() nobody listens any more.
    if (!me->playing_ || me->ending_ || me->finished_) return;
    me->read_queued();
    if (me->last_byte_) pa_threaded_mainloop_signal(me->pulse_->loop(), 0);
}

void PulseInputStream::on_state(pa_stream* stream, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    if (me->playing_ && !me->finished_ && pa_stream_get_state(stream) == PA_STREAM_FAILED) {
        me->on_error_(me->pulse_->last_error());
    }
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
