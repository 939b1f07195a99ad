#pragma once
// The length and loudness checks a finished recording must pass before it is
// transcribed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vox {

inline constexpr uint64_t shortest_recording_ms = 300;
inline constexpr float quietest_peak = 0.002f;

// Milliseconds of 16 kHz samples, rounded down.
uint64_t recording_ms(std::size_t sample_count);

// The largest absolute sample value; NaN samples are skipped, 0 for none.
float recording_peak(std::span<const float> samples);

// The German hint to show instead of transcribing, if the recording fails a
// check. `toggle_mode` picks the wording of the too-short hint.
std::optional<std::string> recording_rejection(uint64_t audio_ms, float peak, bool toggle_mode);

// The peak with four decimals, as the log lines show it.
std::string peak_text(float peak);

}  // namespace vox
