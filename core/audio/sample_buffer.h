#pragma once
// The mono samples of one capture at the device's rate, shared by the stream's
// data callback (which appends) and the audio thread (which copies or takes).
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vox {

struct SampleBuffer {
    std::mutex lock;
    std::vector<float> samples;
    // Set when the callback failed half-way through a block; the contents can
    // no longer be trusted. Guarded by `lock`.
    bool poisoned = false;
};

// Room for 30 seconds at the rate, so a usual dictation never makes the
// callback allocate.
std::shared_ptr<SampleBuffer> make_sample_buffer(uint32_t rate);

}  // namespace vox
