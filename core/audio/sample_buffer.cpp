#include "core/audio/sample_buffer.h"

namespace vox {

std::shared_ptr<SampleBuffer> make_sample_buffer(uint32_t rate) {
    auto buffer = std::make_shared<SampleBuffer>();
    buffer->samples.reserve(static_cast<std::size_t>(rate) * 30);
    return buffer;
}

}  // namespace vox
