#include "platform/linux/pulse_input_stream.h"

#include <utility>

namespace vox::platform {

namespace {

// Small fragments: a stop must not lose the speech still queued in the
// server, and the live preview wants fresh samples.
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

}  // namespace

Result<std::unique_ptr<InputStream>> PulseInputStream::build(const AudioDeviceId& device, uint16_t channels,
                                                             uint32_t sample_rate, SampleFormat format,
                                                             InputDataCallback on_data, StreamErrorCallback on_error) {
    auto pulse_sample = pulse_format(format);
    if (!pulse_sample) return err("PulseAudio cannot record " + std::string(sample_format_name(format)));
    pa_sample_spec spec{*pulse_sample, sample_rate, static_cast<uint8_t>(channels)};
    if (channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return err("Invalid sample format");
    auto pulse = PulseConnection::connect();
    if (!pulse) return Error{pulse.error()};
    std::unique_ptr<PulseInputStream> stream(
        new PulseInputStream(std::move(*pulse), pa_sample_size(&spec), std::move(on_data), std::move(on_error)));
    auto connected = stream->connect_corked(device, spec);
    if (!connected) return Error{connected.error()};
    return std::unique_ptr<InputStream>(std::move(stream));
}

PulseInputStream::PulseInputStream(std::unique_ptr<PulseConnection> pulse, std::size_t sample_bytes,
                                   InputDataCallback on_data, StreamErrorCallback on_error)
    : pulse_(std::move(pulse)),
      sample_bytes_(sample_bytes),
      on_data_(std::move(on_data)),
      on_error_(std::move(on_error)) {}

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

Result<void> PulseInputStream::connect_corked(const AudioDeviceId& device, const pa_sample_spec& spec) {
    PulseConnection::Lock lock(*pulse_);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(pulse_->context(), "Voxtrellis", &spec, &map);
    if (!stream_) return err(pulse_->last_error());
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragment_ms * PA_USEC_PER_MSEC, &spec));
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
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
    play_result_ = -1;
    pulse_->wait(pa_stream_cork(stream_, 0, &PulseInputStream::on_success, this));
    if (play_result_ != 1) return err(pulse_->last_error());
    playing_ = true;
    return {};
}

void PulseInputStream::on_read(pa_stream* stream, std::size_t, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // A hole (data lost in the server) comes without data; skip it.
        if (data) me->on_data_(data, bytes / me->sample_bytes_);
        pa_stream_drop(stream);
    }
}

void PulseInputStream::on_state(pa_stream* stream, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    if (me->playing_ && pa_stream_get_state(stream) == PA_STREAM_FAILED) me->on_error_(me->pulse_->last_error());
    pa_threaded_mainloop_signal(me->pulse_->loop(), 0);
}

void PulseInputStream::on_success(pa_stream*, int success, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    me->play_result_ = success ? 1 : 0;
    pa_threaded_mainloop_signal(me->pulse_->loop(), 0);
}

}  // namespace vox::platform
