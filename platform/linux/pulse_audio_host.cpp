#include "platform/linux/pulse_audio_host.h"

#include <utility>

#include "platform/linux/pulse_input_stream.h"

namespace vox::platform {

struct PulseAudioHost::Source {
    std::string name;
    std::optional<std::string> description;
    pa_sample_spec spec;
};

namespace {

struct SourceQuery {
    pa_threaded_mainloop* loop;
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> descriptions;
    std::vector<pa_sample_spec> specs;
    bool failed = false;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* query = static_cast<SourceQuery*>(data);
    if (eol < 0) query->failed = true;
    if (info) {
        query->names.emplace_back(info->name);
        query->descriptions.push_back(info->description ? std::optional<std::string>(info->description) : std::nullopt);
        query->specs.push_back(info->sample_spec);
    }
    if (eol) pa_threaded_mainloop_signal(query->loop, 0);
}

struct ServerQuery {
    pa_threaded_mainloop* loop;
    std::optional<std::string> default_source;
};

void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* query = static_cast<ServerQuery*>(data);
    if (info && info->default_source_name && *info->default_source_name) {
        query->default_source = info->default_source_name;
    }
    pa_threaded_mainloop_signal(query->loop, 0);
}

// 24-bit and companded sources have no place among the recorded formats;
// the server widens them losslessly to 32-bit and 16-bit integers.
std::optional<SampleFormat> recorded_format(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return SampleFormat::U8;
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            return SampleFormat::I16;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
            return SampleFormat::I32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return SampleFormat::F32;
        default:
            return std::nullopt;
    }
}

}  // namespace

PulseAudioHost::PulseAudioHost() : connection_(PulseConnection::begin()), standby_(PulseConnection::begin()) {}

Result<PulseConnection*> PulseAudioHost::connection() {
    if (connection_ && connection_->wait_until_ready()) return connection_.get();
    connection_.reset();
    auto made = PulseConnection::connect();
    if (!made) return Error{made.error()};
    connection_ = std::move(*made);
    return connection_.get();
}

Result<std::vector<PulseAudioHost::Source>> PulseAudioHost::sources(const char* only_name) {
    auto c = connection();
    if (!c) return Error{c.error()};
    PulseConnection& pulse = **c;
    SourceQuery query{pulse.loop(), {}, {}, {}};
    PulseConnection::Lock lock(pulse);
    pa_operation* op = only_name ? pa_context_get_source_info_by_name(pulse.context(), only_name, on_source, &query)
                                 : pa_context_get_source_info_list(pulse.context(), on_source, &query);
    if (!op) return err(pulse.last_error());
    pulse.wait(op);
    if (query.failed || !pulse.ready()) return err(pulse.last_error());
    std::vector<Source> found;
    for (std::size_t i = 0; i < query.names.size(); ++i) {
        found.push_back(Source{query.names[i], query.descriptions[i], query.specs[i]});
    }
    return found;
}

Result<std::vector<AudioDeviceId>> PulseAudioHost::input_devices() {
    std::lock_guard guard(mutex_);
    auto found = sources(nullptr);
    if (!found) return Error{found.error()};
    std::vector<AudioDeviceId> ids;
    for (Source& source : *found) ids.push_back(std::move(source.name));
    return ids;
}

Result<std::string> PulseAudioHost::device_name(const AudioDeviceId& device) {
    std::lock_guard guard(mutex_);
    auto found = sources(device.c_str());
    if (!found) return Error{found.error()};
    if (found->empty() || !found->front().description) return err("the source has no description");
    return *found->front().description;
}

std::optional<AudioDeviceId> PulseAudioHost::default_input_device() {
    std::lock_guard guard(mutex_);
    auto c = connection();
    if (!c) return std::nullopt;
    PulseConnection& pulse = **c;
    ServerQuery query{pulse.loop(), std::nullopt};
    PulseConnection::Lock lock(pulse);
    pulse.wait(pa_context_get_server_info(pulse.context(), on_server, &query));
    return query.default_source;
}

Result<InputConfig> PulseAudioHost::default_input_config(const AudioDeviceId& device) {
    std::lock_guard guard(mutex_);
    auto found = sources(device.c_str());
    if (!found) return Error{found.error()};
    if (found->empty()) return err("no such source: " + device);
    const pa_sample_spec& spec = found->front().spec;
    auto format = recorded_format(spec.format);
    if (!format) {
        const char* name = pa_sample_format_to_string(spec.format);
        return err(std::string("unsupported sample format ") + (name ? name : "?"));
    }
    return InputConfig{spec.rate, spec.channels, *format};
}

Result<std::unique_ptr<InputStream>> PulseAudioHost::build_input_stream(const AudioDeviceId& device, uint16_t channels,
                                                                        uint32_t sample_rate, SampleFormat format,
                                                                        InputDataCallback on_data,
                                                                        StreamErrorCallback on_error) {
    std::unique_ptr<PulseConnection> pulse;
    {
        std::lock_guard guard(mutex_);
        pulse = std::move(standby_);
    }
    auto stream = PulseInputStream::build(std::move(pulse), device, channels, sample_rate, format,
                                          std::move(on_data), std::move(on_error));
    std::lock_guard guard(mutex_);
    if (!standby_) standby_ = PulseConnection::begin();
    return stream;
}

}  // namespace vox::platform
