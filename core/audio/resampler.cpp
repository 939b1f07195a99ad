#include "core/audio/resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vox {

namespace {

constexpr uint32_t target_rate = 16000;
constexpr int tap_count = 63;
constexpr int centre = 31;
constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

using Taps = std::array<float, tap_count>;

// Hamming-windowed sinc low-pass a little below the new Nyquist frequency,
// normalised so that a constant signal keeps its value.
Taps low_pass_taps(double ratio) {
    double cutoff = (0.5 / ratio) * 0.92;
    Taps taps{};
    double sum = 0.0;
    for (int i = 0; i < tap_count; ++i) {
        int k = i - centre;
        double sinc = k == 0 ? 2.0 * cutoff
                             : std::sin((two_pi * cutoff) * static_cast<double>(k)) / (static_cast<double>(k) * pi);
        double window = std::cos(static_cast<double>(i) * two_pi / 62.0) * -0.46 + 0.54;
        double tap = window * sinc;
        taps[i] = static_cast<float>(tap);
        sum += tap;
    }
    for (float& tap : taps) tap = static_cast<float>(static_cast<double>(tap) / sum);
    return taps;
}

// One output near an end: terms outside the input are left out.
float filtered_edge_sample(const Taps& taps, std::span<const float> x, std::ptrdiff_t o) {
    auto n = static_cast<std::ptrdiff_t>(x.size());
    float acc = 0.0f;
    for (std::ptrdiff_t k = 0; k < tap_count; ++k) {
        std::ptrdiff_t j = o - centre + k;
        if (j >= 0 && j < n) acc += taps[k] * x[j];
    }
    return acc;
}

// Every output still sums its 63 products in ascending tap order from 0.0;
// running the taps in the outer loop over a block of outputs only lets the
// compiler compute several outputs side by side, so the bits are unchanged.
void filter_interior(const Taps& taps, std::span<const float> x, std::vector<float>& y, std::size_t first,
                     std::size_t end) {
    constexpr std::size_t block = 512;
    for (std::size_t start = first; start < end; start += block) {
        std::size_t stop = std::min(start + block, end);
        float* out = y.data() + start;
        std::size_t len = stop - start;
        std::fill(out, out + len, 0.0f);
        for (int k = 0; k < tap_count; ++k) {
            float h = taps[k];
            const float* in = x.data() + start - centre + k;
            for (std::size_t o = 0; o < len; ++o) out[o] = out[o] + h * in[o];
        }
    }
}

std::vector<float> low_pass(std::span<const float> x, double ratio) {
    Taps taps = low_pass_taps(ratio);
    std::size_t n = x.size();
    std::vector<float> y(n);
    if (n < 2 * centre + 1) {
        for (std::size_t o = 0; o < n; ++o) y[o] = filtered_edge_sample(taps, x, static_cast<std::ptrdiff_t>(o));
        return y;
    }
    std::size_t interior_end = n - centre;
    for (std::size_t o = 0; o < centre; ++o) y[o] = filtered_edge_sample(taps, x, static_cast<std::ptrdiff_t>(o));
    filter_interior(taps, x, y, centre, interior_end);
    for (std::size_t o = interior_end; o < n; ++o) {
        y[o] = filtered_edge_sample(taps, x, static_cast<std::ptrdiff_t>(o));
    }
    return y;
}

// Converts a non-negative floored double to a count, saturating at both ends.
uint64_t saturating_count(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

std::vector<float> interpolate(std::span<const float> y, double ratio, uint64_t m) {
    std::size_t last = y.size() - 1;
    std::vector<float> out(m);
    for (uint64_t i = 0; i < m; ++i) {
        double pos = static_cast<double>(i) * ratio;
        uint64_t o = saturating_count(std::floor(pos));
        float a = y[std::min<uint64_t>(o, last)];
        float b = y[std::min<uint64_t>(o + 1, last)];
        auto frac = static_cast<float>(pos - static_cast<double>(o));
        out[i] = (b - a) * frac + a;
    }
    return out;
}

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t rate) {
    if (samples.empty() || rate < minimum_input_rate) return {};
    if (rate == target_rate) return {samples.begin(), samples.end()};
    double ratio = static_cast<double>(rate) / 16000.0;
    uint64_t m = saturating_count(std::floor(static_cast<double>(samples.size()) / ratio));
    if (ratio > 1.0) {
        std::vector<float> filtered = low_pass(samples, ratio);
        return interpolate(filtered, ratio, m);
    }
    return interpolate(samples, ratio, m);
}

std::vector<float> to_mono_f32(std::span<const uint8_t> data, uint32_t channels) {
    std::size_t frame_bytes = 2 * static_cast<std::size_t>(channels);
    std::size_t frames = data.size() / frame_bytes;
    std::vector<float> mono;
    mono.reserve(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const uint8_t* frame = data.data() + f * frame_bytes;
        float sum = 0.0f;
        for (uint32_t c = 0; c < channels; ++c) {
            auto x = static_cast<int16_t>(static_cast<uint16_t>(frame[2 * c] | (frame[2 * c + 1] << 8)));
            sum += static_cast<float>(x) * (1.0f / 32768.0f);
        }
        mono.push_back(sum / static_cast<float>(channels));
    }
    return mono;
}

}  // namespace vox
