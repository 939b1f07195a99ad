#pragma once
// The start and stop signals are synthesised rather than shipped as files:
// a few sine tones under a soft envelope, as a complete 16-bit mono WAV.
#include <cstdint>
#include <span>
#include <vector>

namespace vox {

inline constexpr uint32_t tone_sample_rate = 22050;
inline constexpr uint32_t samples_per_tone = 1653;

// One tone per frequency (Hz), in order, behind a 44-byte PCM header.
std::vector<uint8_t> build_tone_wav(std::span<const float> frequencies);

}  // namespace vox
