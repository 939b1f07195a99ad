#include "whisper/speech_presence.h"

#include <algorithm>
#include <cmath>

namespace transcribe_impl::whisper {

namespace {

constexpr std::size_t frame_length = 400;  // 25 ms
constexpr std::size_t frame_hop = 160;     // 10 ms
// Digital silence reads as this level rather than minus infinity.
constexpr double floor_energy = 1e-10;
constexpr float sounding_below_loud_db = 35.0f;
constexpr float sounding_above_quiet_db = 10.0f;

// Pitch search: periods from 0.25 ms up (so that a whistle or a beep is
// found at its own high pitch rather than at a multiple of its period),
// voiced when the period found lies in the range of voices.
constexpr std::size_t min_lag = 4;           // 4 kHz
constexpr std::size_t max_lag = 300;         // 53 Hz
constexpr std::size_t min_voice_lag = 40;    // 400 Hz
constexpr std::size_t max_voice_lag = 267;   // 60 Hz
constexpr float periodic_threshold = 0.3f;  // of the normalised difference
constexpr std::size_t voicing_step = 2;     // every other frame: 20 ms
constexpr int ms_per_frame = 10;

// A sample that is not a number counts as silence, so that no level is.
float finite(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

float percentile(std::vector<float> values, double fraction) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Whether the frame's waveform repeats at a voice's pitch: the first
// period whose cumulative-mean-normalised difference falls below the
// threshold, followed down to its minimum, lies between 60 and 400 Hz.
bool is_voiced(std::span<const float> x) {
    float difference[max_lag + 1];
    float running = 0.0f;
    for (std::size_t lag = 1; lag <= max_lag; ++lag) {
        float d = 0.0f;
        for (std::size_t i = 0; i < frame_length; ++i) {
            const float step = finite(x[i]) - finite(x[i + lag]);
            d += step * step;
        }
        running += d;
        difference[lag] = running > 0.0f ? d * static_cast<float>(lag) / running : 1.0f;
    }
    std::size_t lag = min_lag;
    while (lag <= max_lag && difference[lag] >= periodic_threshold) ++lag;
    if (lag > max_lag) return false;
    while (lag < max_lag && difference[lag + 1] < difference[lag]) ++lag;
    return lag >= min_voice_lag && lag <= max_voice_lag;
}

}  // namespace

std::vector<float> frame_levels_db(std::span<const float> samples) {
    std::vector<float> levels;
    if (samples.size() < frame_length) return levels;
    levels.reserve((samples.size() - frame_length) / frame_hop + 1);
    for (std::size_t start = 0; start + frame_length <= samples.size(); start += frame_hop) {
        double energy = floor_energy;
        for (std::size_t i = start; i < start + frame_length; ++i) {
            const double s = finite(samples[i]);
            energy += s * s;
        }
        levels.push_back(static_cast<float>(10.0 * std::log10(energy)));
    }
    return levels;
}

float loudness_spread_db(std::span<const float> samples) {
    const std::vector<float> levels = frame_levels_db(samples);
    if (levels.empty()) return 0.0f;
    return percentile(levels, 0.95) - percentile(levels, 0.05);
}

std::vector<std::uint8_t> sounding_frames(std::span<const float> samples) {
    const std::vector<float> levels = frame_levels_db(samples);
    std::vector<std::uint8_t> sounding(levels.size(), 0);
    if (levels.empty()) return sounding;
    const float threshold = std::max(percentile(levels, 0.95) - sounding_below_loud_db,
                                     percentile(levels, 0.05) + sounding_above_quiet_db);
    for (std::size_t i = 0; i < levels.size(); ++i) sounding[i] = levels[i] > threshold ? 1 : 0;
    return sounding;
}

int voiced_ms(std::span<const float> samples, int enough_ms) {
    const std::vector<std::uint8_t> sounding = sounding_frames(samples);
    int voiced = 0;
    for (std::size_t frame = 0; frame < sounding.size() && voiced < enough_ms; frame += voicing_step) {
        const std::size_t start = frame * frame_hop;
        if (start + frame_length + max_lag > samples.size()) break;
        if (sounding[frame] != 0 && is_voiced(samples.subspan(start, frame_length + max_lag))) {
            voiced += static_cast<int>(voicing_step) * ms_per_frame;
        }
    }
    return voiced;
}

}  // namespace transcribe_impl::whisper
