#pragma once
// Audio capture on the default sound host: input devices, their names and
// default configuration, and input streams that deliver interleaved sample
// blocks on the host's own thread.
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

class InputStream {
public:
    // Releasing stops the stream: no callback runs after the destructor returns.
    virtual ~InputStream() = default;
    virtual Result<void> play() = 0;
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
