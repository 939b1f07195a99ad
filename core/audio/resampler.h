#pragma once
// Conversion of captured or loaded audio to what the engine takes: 16 kHz,
// mono, 32-bit float. Pure functions; the results are bit-exact across
// compilers (this code is built without contraction or fast-math).
#include <cstdint>
#include <span>
#include <vector>

namespace vox {

// Below this rate no real capture device or speech file exists, and the
// upsampled output would be out of all proportion to the input (a rate of 0
// would even ask for an unbounded one); such input gives no samples.
inline constexpr uint32_t minimum_input_rate = 1000;

std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t rate);

// Interleaved 16-bit little-endian signed PCM to mono; trailing bytes of an
// incomplete frame are ignored. `channels` is at least 1.
std::vector<float> to_mono_f32(std::span<const uint8_t> data, uint32_t channels);

}  // namespace vox
