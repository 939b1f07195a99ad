#include "core/audio/sample_mixing.h"

#include <algorithm>
#include <cmath>

namespace vox {

namespace {

constexpr float two_to_minus_15 = 1.0f / 32768.0f;
constexpr float two_to_minus_31 = 1.0f / 2147483648.0f;

// A frame whose mean is not a number still goes into the recording but never
// moves the level; a stored level that is not a number gives way to any real one.
float raised_level(float level, float mono) {
    float a = std::fabs(mono);
    if (std::isnan(a)) return level;
    return (std::isnan(level) || a > level) ? a : level;
}

float stored_level(float level) { return std::isnan(level) ? 1.0f : std::min(level, 1.0f); }

template <class Sample>
void mix_block(SampleBuffer& buffer, std::atomic<float>& level, uint32_t channels, std::span<const Sample> block) {
    std::lock_guard guard(buffer.lock);
    if (buffer.poisoned) return;
    float peak = level.load(std::memory_order_relaxed);
    try {
        float sum = 0.0f;
        uint32_t in_frame = 0;
        for (Sample x : block) {
            sum += sample_to_float(x);
            if (++in_frame < channels) continue;
            float mono = sum / static_cast<float>(channels);
            buffer.samples.push_back(mono);
            peak = raised_level(peak, mono);
            sum = 0.0f;
            in_frame = 0;
        }
    } catch (...) {
        // Out of memory while growing: the host's thread must not unwind, so
        // the audio thread learns of it when it next takes the buffer.
        buffer.poisoned = true;
    }
    level.store(stored_level(peak), std::memory_order_relaxed);
}

}  // namespace

float sample_to_float(int16_t x) { return static_cast<float>(x) * two_to_minus_15; }
float sample_to_float(int32_t x) { return static_cast<float>(x) * two_to_minus_31; }
float sample_to_float(uint16_t x) { return (static_cast<float>(x) + -32768.0f) * two_to_minus_15; }
float sample_to_float(float x) { return x; }

void on_input_samples(SampleBuffer& buffer, std::atomic<float>& level, uint32_t channels,
                      std::span<const int16_t> block) {
    mix_block(buffer, level, channels, block);
}
void on_input_samples(SampleBuffer& buffer, std::atomic<float>& level, uint32_t channels,
                      std::span<const int32_t> block) {
    mix_block(buffer, level, channels, block);
}
void on_input_samples(SampleBuffer& buffer, std::atomic<float>& level, uint32_t channels,
                      std::span<const uint16_t> block) {
    mix_block(buffer, level, channels, block);
}
void on_input_samples(SampleBuffer& buffer, std::atomic<float>& level, uint32_t channels,
                      std::span<const float> block) {
    mix_block(buffer, level, channels, block);
}

}  // namespace vox
