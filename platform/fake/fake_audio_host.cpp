#include "platform/fake/fake_audio_host.h"

#include <algorithm>
#include <utility>

namespace vox::platform {

class FakeAudioHost::Stream : public InputStream {
public:
    Stream(FakeAudioHost& host, std::optional<std::string> play_error)
        : host_(host), play_error_(std::move(play_error)) {}
    ~Stream() override { host_.release(this); }
    Result<void> play(std::chrono::steady_clock::time_point) override {
        if (play_error_) return err(*play_error_);
        return host_.play(this);
    }
    CaptureEnd finish(std::chrono::steady_clock::time_point) override { return host_.finish(this); }

private:
    FakeAudioHost& host_;
    std::optional<std::string> play_error_;
};

void FakeAudioHost::set_devices(std::vector<FakeAudioDevice> devices, std::optional<AudioDeviceId> default_device) {
    std::lock_guard guard(mutex_);
    devices_ = std::move(devices);
    default_device_ = std::move(default_device);
}

void FakeAudioHost::set_enumeration_error(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    enumeration_error_ = std::move(error);
}

bool FakeAudioHost::feed(const void* samples, std::size_t count) {
    std::lock_guard guard(mutex_);
    for (LiveStream& live : live_) {
        if (!live.playing) continue;
        live.on_data(samples, count);
        live.frames_fed += count / std::max<uint16_t>(live.channels, 1);
        return true;
    }
    return false;
}

bool FakeAudioHost::report_error(const std::string& error) {
    std::lock_guard guard(mutex_);
    for (LiveStream& live : live_) {
        if (!live.playing) continue;
        live.on_error(error);
        return true;
    }
    return false;
}

bool FakeAudioHost::stream_playing() const {
    std::lock_guard guard(mutex_);
    return std::any_of(live_.begin(), live_.end(), [](const LiveStream& live) { return live.playing; });
}

std::size_t FakeAudioHost::streams_built() const {
    std::lock_guard guard(mutex_);
    return built_;
}

std::size_t FakeAudioHost::streams_released() const {
    std::lock_guard guard(mutex_);
    return released_;
}

std::size_t FakeAudioHost::streams_finished() const {
    std::lock_guard guard(mutex_);
    return finished_;
}

void FakeAudioHost::set_capture_end(std::optional<CaptureEnd> end) {
    std::lock_guard guard(mutex_);
    capture_end_ = std::move(end);
}

std::optional<FakeStreamRequest> FakeAudioHost::last_request() const {
    std::lock_guard guard(mutex_);
    return last_request_;
}

Result<std::vector<AudioDeviceId>> FakeAudioHost::input_devices() {
    std::lock_guard guard(mutex_);
    if (enumeration_error_) return err(*enumeration_error_);
    std::vector<AudioDeviceId> ids;
    for (const FakeAudioDevice& device : devices_) ids.push_back(device.id);
    return ids;
}

Result<std::string> FakeAudioHost::device_name(const AudioDeviceId& device) {
    std::lock_guard guard(mutex_);
    const FakeAudioDevice* found = find(device);
    if (!found || !found->name) return err("name unavailable");
    return *found->name;
}

std::optional<AudioDeviceId> FakeAudioHost::default_input_device() {
    std::lock_guard guard(mutex_);
    return default_device_;
}

Result<InputConfig> FakeAudioHost::default_input_config(const AudioDeviceId& device) {
    std::lock_guard guard(mutex_);
    const FakeAudioDevice* found = find(device);
    if (!found) return err("device gone");
    if (found->config_error) return err(*found->config_error);
    return found->config;
}

Result<std::unique_ptr<InputStream>> FakeAudioHost::build_input_stream(const AudioDeviceId& device, uint16_t channels,
                                                                       uint32_t sample_rate, SampleFormat format,
                                                                       InputDataCallback on_data,
                                                                       StreamErrorCallback on_error) {
    std::optional<std::string> play_error;
    {
        std::lock_guard guard(mutex_);
        last_request_ = FakeStreamRequest{device, channels, sample_rate, format};
        const FakeAudioDevice* found = find(device);
        if (!found) return err("device gone");
        if (found->build_error) return err(*found->build_error);
        play_error = found->play_error;
        ++built_;
    }
    auto stream = std::make_unique<Stream>(*this, std::move(play_error));
    std::lock_guard guard(mutex_);
    live_.push_back(LiveStream{stream.get(), false, std::move(on_data), std::move(on_error), channels, 0});
    return std::unique_ptr<InputStream>(std::move(stream));
}

const FakeAudioDevice* FakeAudioHost::find(const AudioDeviceId& device) const {
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == device; });
    return it == devices_.end() ? nullptr : &*it;
}

void FakeAudioHost::release(Stream* stream) {
    std::lock_guard guard(mutex_);
    std::erase_if(live_, [&](const LiveStream& live) { return live.stream == stream; });
    ++released_;
}

CaptureEnd FakeAudioHost::finish(Stream* stream) {
    std::lock_guard guard(mutex_);
    ++finished_;
    CaptureEnd end;
    for (LiveStream& live : live_) {
        if (live.stream != stream) continue;
        live.playing = false;
        end.frames_delivered = live.frames_fed;
    }
    return std::exchange(capture_end_, std::nullopt).value_or(end);
}

Result<void> FakeAudioHost::play(Stream* stream) {
    std::lock_guard guard(mutex_);
    for (LiveStream& live : live_) {
        if (live.stream == stream) live.playing = true;
    }
    return {};
}

}  // namespace vox::platform
