#pragma once
// The mono samples of one capture at the device's rate, shared by the stream's
// callbacks (which append, or tell that the stream failed) and the audio
// thread (which copies or takes).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vox {

struct SampleBuffer {
    std::mutex lock;
    std::vector<float> samples;
    // Set when the callback failed half-way through a block; the contents can
    // no longer be trusted. Guarded by `lock`.
    bool poisoned = false;
    // The first error of the running stream (the device pulled out, the
    // sound server gone): the samples end where it failed. Guarded by `lock`.
    std::optional<std::string> stream_error;
};

// Room for 30 seconds at the rate, so a usual dictation never makes the
// callback allocate.
std::shared_ptr<SampleBuffer> make_sample_buffer(uint32_t rate);

}  // namespace vox
