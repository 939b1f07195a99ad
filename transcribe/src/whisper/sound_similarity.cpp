#include "whisper/sound_similarity.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace transcribe_impl::whisper {

namespace {

constexpr int mels_per_band = 4;
constexpr int max_shift = 100;  // frames: 1 s
constexpr int shift_step = 2;
// Shifted so far that less than this share of the shorter stretch overlaps,
// the comparison says too little.
constexpr double min_overlap = 0.6;

// The stretch in coarse bands, band after band, each band's mean removed.
std::vector<double> bands(const MelView& mel, int begin, int end, int& n_bands) {
    n_bands = mel.n_mels / mels_per_band;
    const int frames = end - begin;
    std::vector<double> out(static_cast<std::size_t>(n_bands * frames), 0.0);
    for (int b = 0; b < n_bands; ++b) {
        double* row = out.data() + static_cast<std::ptrdiff_t>(b) * frames;
        for (int m = b * mels_per_band; m < (b + 1) * mels_per_band; ++m) {
            const float* in = mel.values + static_cast<std::ptrdiff_t>(m) * mel.n_frames + begin;
            for (int t = 0; t < frames; ++t) row[t] += in[t];
        }
        double mean = 0;
        for (int t = 0; t < frames; ++t) mean += row[t];
        mean /= frames;
        for (int t = 0; t < frames; ++t) row[t] -= mean;
    }
    return out;
}

}  // namespace

float sound_similarity(const MelView& mel, int a_begin, int a_end, int b_begin, int b_end) {
    auto clamp = [&](int& begin, int& end) {
        begin = std::clamp(begin, 0, mel.n_frames);
        end = std::clamp(end, begin, mel.n_frames);
    };
    clamp(a_begin, a_end);
    clamp(b_begin, b_end);
    const int na = a_end - a_begin, nb = b_end - b_begin;
    if (na == 0 || nb == 0 || mel.n_mels < mels_per_band) return 0.0f;
    int n_bands = 0;
    const std::vector<double> a = bands(mel, a_begin, a_end, n_bands);
    const std::vector<double> b = bands(mel, b_begin, b_end, n_bands);
    const int shorter = std::min(na, nb);
    double best = -1.0;
    for (int shift = -max_shift; shift <= max_shift; shift += shift_step) {
        const int a0 = std::max(shift, 0), b0 = std::max(-shift, 0);
        const int n = std::min(na - a0, nb - b0);
        if (n < min_overlap * shorter || n <= 0) continue;
        double ab = 0, aa = 0, bb = 0;
        for (int band = 0; band < n_bands; ++band) {
            const double* x = a.data() + static_cast<std::ptrdiff_t>(band) * na + a0;
            const double* y = b.data() + static_cast<std::ptrdiff_t>(band) * nb + b0;
            for (int t = 0; t < n; ++t) {
                ab += x[t] * y[t];
                aa += x[t] * x[t];
                bb += y[t] * y[t];
            }
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return static_cast<float>(std::max(best, -1.0));
}

}  // namespace transcribe_impl::whisper
