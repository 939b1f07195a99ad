#pragma once
// The stream's data callback: converts one block of interleaved samples to
// float, mixes each frame to mono, appends it and raises the input level.
// Runs on the sound host's thread; it allocates only when the buffer grows.
#include <atomic>
#include <cstdint>
#include <span>

#include "core/audio/sample_buffer.h"

namespace vox {

float sample_to_float(int16_t x);
float sample_to_float(int32_t x);
float sample_to_float(uint16_t x);
float sample_to_float(float x);

// `channels` is the mixing channel count, at least 1. Samples of an
// incomplete frame at the end of the block are dropped.
void on_input_samples(SampleBuffer& buffer, std::atomic<float>& level, uint32_t channels,
                      std::span<const int16_t> block);
void on_input_samples(SampleBuffer& buffer, std::atomic<float>& level, uint32_t channels,
                      std::span<const int32_t> block);
void on_input_samples(SampleBuffer& buffer, std::atomic<float>& level, uint32_t channels,
                      std::span<const uint16_t> block);
void on_input_samples(SampleBuffer& buffer, std::atomic<float>& level, uint32_t channels, std::span<const float> block);

}  // namespace vox
