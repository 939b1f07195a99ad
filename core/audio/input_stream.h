#pragma once
// Opens a microphone of the installed sound host for the audio thread and
// lists the microphones for the pages.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/audio/audio_handle.h"
#include "core/audio/sample_buffer.h"
#include "core/util/result.h"
#include "platform/audio_host.h"

namespace vox {

struct OpenedStream {
    std::unique_ptr<platform::InputStream> stream;  // running; releasing it stops the callbacks
    std::shared_ptr<SampleBuffer> samples;
    uint32_t rate = 0;
    std::string name;  // display name of the device
};

// `microphone` names the device exactly (bytes, case included); empty or a
// name that matches nothing opens the default input device. The recording
// begins at `from`, as far as the device still has what it captured then.
// `on_failure` is told of the stream's first error, once that error is kept
// with the samples.
Result<OpenedStream> open_input_stream(const std::string& microphone, const LevelCell& level,
                                       std::chrono::steady_clock::time_point from,
                                       StreamFailureNotice on_failure = {});

// A running stream's error: reported on standard error and kept with the
// samples, so that the recording's end tells it; the capture goes on. True
// for the stream's first error.
bool on_audio_stream_error(SampleBuffer& buffer, const std::string& error);

}  // namespace vox
