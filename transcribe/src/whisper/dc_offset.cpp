#include "whisper/dc_offset.h"

#include <vector>

namespace transcribe_impl::whisper {

namespace {

constexpr std::size_t half_window = 8000;  // samples: 0.5 s at 16 kHz

}  // namespace

void remove_dc_offset(std::span<float> samples) {
    const std::size_t n = samples.size();
    if (n == 0) return;
    // The running sum covers [i - half_window, i + half_window]; samples are
    // changed in place, so the ones that leave the window come from a copy
    // of the last window's originals.
    std::vector<float> originals(2 * half_window + 1);
    double sum = 0;
    std::size_t first = 0, end = 0;  // the window's originals are [first, end)
    for (std::size_t i = 0; i < n; ++i) {
        while (first + half_window < i) sum -= originals[first++ % originals.size()];
        while (end < n && end <= i + half_window) {
            originals[end % originals.size()] = samples[end];
            sum += samples[end++];
        }
        samples[i] -= static_cast<float>(sum / static_cast<double>(end - first));
    }
}

}  // namespace transcribe_impl::whisper
