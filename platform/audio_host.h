#pragma once
// Audio capture on the default sound host: input devices, their names and
// default configuration, and input streams that deliver interleaved sample
// blocks on the host's own thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace vox::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

inline std::string_view sample_format_name(SampleFormat format) {
    static constexpr std::string_view names[] = {"I8", "I16", "I32", "I64", "U8", "U16", "U32", "U64", "F32", "F64"};
    return names[static_cast<int>(format)];
}

struct InputConfig {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

// The backend's own key for a device; only meaningful to the same backend.
using AudioDeviceId = std::string;

// One block of interleaved samples in the format the stream was built for;
// `count` is the number of samples, not frames. Called on the host's thread.
using InputDataCallback = std::function<void(const void* samples, std::size_t count)>;
using StreamErrorCallback = std::function<void(const std::string& error)>;

// What became of the frames a source handed over to a stream, told when the
// stream is finished. A frame is one sample of every channel.
struct CaptureEnd {
    // Every frame the source handed over while the stream played, whether
    // the source captured it between play() and finish() or not.
    uint64_t frames_delivered = 0;
    // Of these, the frames captured before the recording began (see play())
    // or after it ended (see finish()), which stay out of it.
    uint64_t frames_before = 0;
    uint64_t frames_after = 0;
    // The first frames already handed on that the stream's clock, as known
    // at finish(), places before the recording began: the caller drops them
    // (frames_before counts them too). A source that hands over a backlog at
    // once can tell its age only afterwards.
    uint64_t drop_leading = 0;
    // finish() stopped waiting before the source had handed over all it
    // captured up to the recording's end.
    bool timed_out = false;
    // How long finish() waited for the samples still on their way.
    uint32_t waited_ms = 0;
};

class InputStream {
public:
    // Releasing stops the stream at once: no callback runs after the
    // destructor returns.
    virtual ~InputStream() = default;
    // Starts handing on the samples the source captured from `from` on (the
    // moment the recording was asked for, not after now): those from before
    // the stream ran where the source still hands them over, else from the
    // stream's start.
    virtual Result<void> play(std::chrono::steady_clock::time_point from) = 0;
    // Hands on the rest of what the source captured up to `until` (the moment
    // the recording's end was asked for, not after now), which may still be
    // on its way (as long as the stream's latency says, a few seconds at
    // most, less when the stream fails), and nothing after it. No data
    // callback runs once it has returned.
    virtual CaptureEnd finish(std::chrono::steady_clock::time_point until) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;

    virtual Result<std::vector<AudioDeviceId>> input_devices() = 0;
    virtual Result<std::string> device_name(const AudioDeviceId& device) = 0;
    virtual std::optional<AudioDeviceId> default_input_device() = 0;
    virtual Result<InputConfig> default_input_config(const AudioDeviceId& device) = 0;
    // Builds a stopped stream with the host's default buffer size.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDeviceId& device, uint16_t channels,
                                                                    uint32_t sample_rate, SampleFormat format,
                                                                    InputDataCallback on_data,
                                                                    StreamErrorCallback on_error) = 0;
};

}  // namespace vox::platform
