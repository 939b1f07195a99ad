#include "log_mel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <numbers>
#include <utility>

#include "real_fft.h"

namespace transcribe_impl::whisper {
namespace {

constexpr int sample_rate = 16000;
constexpr int fft_size = 400;
constexpr int hop = 160;
constexpr int bins = fft_size / 2 + 1;
constexpr double top_hz = 8000.0;
constexpr float power_floor = 1e-10f;
constexpr float dynamic_range = 8.0f;

// The Slaney mel scale: linear below 1 kHz (15 mels), logarithmic above.
constexpr double linear_hz_per_mel = 200.0 / 3.0;
constexpr double break_hz = 1000.0;
constexpr double break_mel = break_hz / linear_hz_per_mel;
const double log_mels_per_step = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
    return hz < break_hz ? hz / linear_hz_per_mel : break_mel + std::log(hz / break_hz) / log_mels_per_step;
}

double mel_to_hz(double mel) {
    return mel < break_mel ? mel * linear_hz_per_mel : break_hz * std::exp((mel - break_mel) * log_mels_per_step);
}

std::vector<float> periodic_hann_window() {
    std::vector<float> window(fft_size);
    for (int j = 0; j < fft_size; ++j)
        window[j] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / fft_size));
    return window;
}

// The sample at index i of the signal mirrored at both ends (without
// repeating the end samples), as often as needed for very short input.
float reflected(std::span<const float> samples, long long i) {
    const auto n = static_cast<long long>(samples.size());
    if (n == 1) return samples[0];
    const long long period = 2 * (n - 1);
    i = std::llabs(i) % period;
    return samples[static_cast<std::size_t>(i < n ? i : period - i)];
}

struct FrameBuffers {
    std::vector<float> frame = std::vector<float>(fft_size);
    std::vector<std::complex<float>> spectrum = std::vector<std::complex<float>>(bins);
    std::vector<std::complex<float>> scratch = std::vector<std::complex<float>>(fft_size);
    std::vector<float> power = std::vector<float>(bins);
};

// log10 of one frame's mel energies, into column t of the spectrogram.
class FrameAnalyser {
public:
    FrameAnalyser(std::span<const float> samples, const std::vector<float>& filters, LogMel& mel)
        : samples_(samples), filters_(filters), mel_(mel), window_(periodic_hann_window()), fft_(fft_size) {
        // Each filter covers a few bins only; the sums skip the zeros.
        for (int m = 0; m < mel_.n_mels; ++m) {
            const auto row = filters_.begin() + static_cast<std::ptrdiff_t>(m) * bins;
            const auto first = std::find_if(row, row + bins, [](float w) { return w != 0.0f; });
            const auto last = std::find_if(std::make_reverse_iterator(row + bins), std::make_reverse_iterator(first),
                                           [](float w) { return w != 0.0f; });
            filter_bins_.emplace_back(static_cast<int>(first - row), static_cast<int>(last.base() - row));
        }
    }

    void analyse(int t, FrameBuffers& b) const {
        const long long first = static_cast<long long>(t) * hop - fft_size / 2;
        for (int j = 0; j < fft_size; ++j) b.frame[j] = window_[j] * reflected(samples_, first + j);
        // Most of a short dictation's 30 s window is the silence it is padded
        // with: a silent frame has no energy in any band, which is what its
        // transform would give too.
        if (std::all_of(b.frame.begin(), b.frame.end(), [](float v) { return v == 0.0f; })) {
            for (int m = 0; m < mel_.n_mels; ++m)
                mel_.values[static_cast<std::size_t>(m) * mel_.n_frames + t] = std::log10(power_floor);
            return;
        }
        fft_.transform(b.frame.data(), b.spectrum.data(), b.scratch.data());
        for (int k = 0; k < bins; ++k) b.power[k] = std::norm(b.spectrum[k]);
        for (int m = 0; m < mel_.n_mels; ++m) {
            const float* filter = filters_.data() + static_cast<std::size_t>(m) * bins;
            float energy = 0.0f;
            for (int k = filter_bins_[m].first; k < filter_bins_[m].second; ++k) energy += filter[k] * b.power[k];
            mel_.values[static_cast<std::size_t>(m) * mel_.n_frames + t] = std::log10(std::max(energy, power_floor));
        }
    }

private:
    std::span<const float> samples_;
    const std::vector<float>& filters_;
    LogMel& mel_;
    std::vector<float> window_;
    transcribe_math::RealFft fft_;
    std::vector<std::pair<int, int>> filter_bins_;  // [first, end) of each filter's non-zero weights
};

void compress_range(std::vector<float>& values) {
    if (values.empty()) return;
    const float floor = *std::max_element(values.begin(), values.end()) - dynamic_range;
    for (float& v : values) v = (std::max(v, floor) + 4.0f) / 4.0f;
}

}  // namespace

std::vector<float> mel_filter_bank(int n_mels) {
    std::vector<double> edges(static_cast<std::size_t>(n_mels) + 2);
    const double top_mel = hz_to_mel(top_hz);
    for (std::size_t e = 0; e < edges.size(); ++e) edges[e] = mel_to_hz(top_mel * e / (n_mels + 1));
    std::vector<float> filters(static_cast<std::size_t>(n_mels) * bins);
    for (int m = 0; m < n_mels; ++m) {
        const double low = edges[m], centre = edges[m + 1], high = edges[m + 2];
        for (int k = 0; k < bins; ++k) {
            const double hz = static_cast<double>(k) * sample_rate / fft_size;
            const double weight = std::max(0.0, std::min((hz - low) / (centre - low), (high - hz) / (high - centre)));
            filters[static_cast<std::size_t>(m) * bins + k] = static_cast<float>(weight * 2.0 / (high - low));
        }
    }
    return filters;
}

LogMel log_mel_spectrogram(std::span<const float> samples16k, int n_mels, transcribe_math::ThreadPool& pool) {
    LogMel mel{std::max(n_mels, 0), static_cast<int>(samples16k.size() / hop), {}};
    mel.values.resize(static_cast<std::size_t>(mel.n_mels) * mel.n_frames);
    if (mel.values.empty()) return mel;
    const std::vector<float> filters = mel_filter_bank(mel.n_mels);
    const FrameAnalyser analyser(samples16k, filters, mel);
    pool.parallel_for(mel.n_frames, [&](std::int64_t begin, std::int64_t end) {
        FrameBuffers buffers;
        for (std::int64_t t = begin; t < end; ++t) analyser.analyse(static_cast<int>(t), buffers);
    });
    compress_range(mel.values);
    return mel;
}

}  // namespace transcribe_impl::whisper
