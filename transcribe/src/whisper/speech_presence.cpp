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
// A voice's pitch moves from one 20 ms step to the next (by more than half
// a per cent on 80 % or more of the steps of speech, synthetic voices
// included); a plucked or struck note holds its pitch to a tenth of a per
// cent.
constexpr float max_held_change = 0.005f;
// Nor does a voice's pitch jump: fewer than 1 % of the steps of recorded
// and synthetic speech change it by a tenth or more.
constexpr float max_glide = 0.1f;
// A vowel lasts 40 ms or more; a chord or a noise matches a voice's pitch in
// single steps now and then.
constexpr int min_run_steps = 2;

// A sample that is not a number counts as silence, so that no level is.
float finite(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

float percentile(std::vector<float> values, double fraction) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The period in samples at which the frame's waveform repeats, when it
// lies between 60 and 400 Hz (0 otherwise): the first lag whose
// cumulative-mean-normalised difference falls below the threshold, followed
// down to its minimum, refined between samples by the parabola through it
// and its neighbours (a note held or a voice moving by half a per cent is a
// fraction of a sample at a voice's period).
float voice_period(std::span<const float> x) {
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
    if (lag > max_lag) return 0.0f;
    while (lag < max_lag && difference[lag + 1] < difference[lag]) ++lag;
    if (lag < min_voice_lag || lag > max_voice_lag) return 0.0f;
    const float before = difference[lag - 1], at = difference[lag], after = difference[lag + 1];
    const float curvature = before - 2.0f * at + after;
    const float offset = curvature > 0.0f ? std::clamp(0.5f * (before - after) / curvature, -0.5f, 0.5f) : 0.0f;
    return static_cast<float>(lag) + offset;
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

Voicing measure_voicing(std::span<const float> samples, int enough_ms) {
    const std::vector<std::uint8_t> sounding = sounding_frames(samples);
    constexpr int step_ms = static_cast<int>(voicing_step) * ms_per_frame;
    // A stretch counts once it has lasted min_run_steps, then with all its
    // steps.
    auto count_run = [](bool on, int& run, int& total_ms) {
        run = on ? run + 1 : 0;
        if (run >= min_run_steps) total_ms += (run == min_run_steps ? min_run_steps : 1) * step_ms;
    };
    // The periods of the steps so far (0 where unvoiced); a step is judged
    // once the one after it is known, since a note is held where a
    // neighbouring step has the same pitch.
    std::vector<float> periods;
    Voicing voicing;
    int voiced_run = 0, voice_run = 0;
    std::size_t first_held = 0;
    auto judge = [&](std::size_t k) {
        const float p = periods[k];
        // The pitch search may land an octave off on a note (a plucked
        // chord alternates between its note and the octave below): that is
        // the same note.
        auto same_pitch = [&](std::size_t j) {
            const float q = periods[j];
            if (q <= 0.0f) return false;
            for (const float octave : {0.5f, 1.0f, 2.0f}) {
                if (std::abs(q * octave - p) < max_held_change * p) return true;
            }
            return false;
        };
        const bool held = p > 0.0f && ((k > 0 && same_pitch(k - 1)) || (k + 1 < periods.size() && same_pitch(k + 1)));
        // A voice glides from one step to the next; a jump of a tenth or
        // more is the pitch search moving between the notes of a chord.
        const bool glides = p > 0.0f && k > 0 && periods[k - 1] > 0.0f &&
                            std::abs(periods[k - 1] - p) < max_glide * std::min(periods[k - 1], p);
        if (held) {
            voicing.held_ms += step_ms;
            if (voicing.held_ms == step_ms) first_held = k;
            voicing.held_span_ms = static_cast<int>(k - first_held + 1) * step_ms;
        }
        count_run(p > 0.0f, voiced_run, voicing.voiced_ms);
        count_run(glides && !held, voice_run, voicing.voice_ms);
    };
    for (std::size_t frame = 0; frame < sounding.size() && voicing.voice_ms < enough_ms; frame += voicing_step) {
        const std::size_t start = frame * frame_hop;
        if (start + frame_length + max_lag > samples.size()) break;
        periods.push_back(sounding[frame] != 0 ? voice_period(samples.subspan(start, frame_length + max_lag)) : 0.0f);
        if (periods.size() >= 2) judge(periods.size() - 2);
    }
    if (!periods.empty() && voicing.voice_ms < enough_ms) judge(periods.size() - 1);
    return voicing;
}

}  // namespace transcribe_impl::whisper
