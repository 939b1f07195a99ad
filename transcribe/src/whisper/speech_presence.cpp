#include "whisper/speech_presence.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace transcribe_impl::whisper {

namespace {

constexpr std::size_t frame_length = 400;  // 25 ms
constexpr std::size_t frame_hop = 160;     // 10 ms
// Digital silence reads as this level rather than minus infinity.
constexpr double floor_energy = 1e-10;

// A sample that is not a number counts as silence, so that no level is.
double power(float sample) { return std::isfinite(sample) ? static_cast<double>(sample) * sample : 0.0; }

float percentile(std::vector<float>& values, double fraction) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

}  // namespace

float loudness_spread_db(std::span<const float> samples) {
    if (samples.size() < frame_length) return 0.0f;
    std::vector<float> levels;
    levels.reserve((samples.size() - frame_length) / frame_hop + 1);
    for (std::size_t start = 0; start + frame_length <= samples.size(); start += frame_hop) {
        double energy = floor_energy;
        for (std::size_t i = start; i < start + frame_length; ++i) energy += power(samples[i]);
        levels.push_back(static_cast<float>(10.0 * std::log10(energy)));
    }
    const float loud = percentile(levels, 0.95);
    return loud - percentile(levels, 0.05);
}

}  // namespace transcribe_impl::whisper
