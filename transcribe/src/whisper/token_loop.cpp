/*
 * Measures how many tokens at the end of a sequence belong to a short repeating loop, trying
 * periods from 1 upward and answering for the first one that fits.
 */
#include "whisper/token_loop.h"

#include <algorithm>

namespace transcribe_impl::whisper {

namespace {

constexpr int max_period = 32;
constexpr int min_copies = 4;
constexpr int min_loop_tokens = 16;

// True when each of the last `length` tokens, after the first period, equals the token one period
// before it.
bool ends_periodic(std::span<const int> tokens, int period, int length) {
    const int n = static_cast<int>(tokens.size());
    for (int i = n - length + period; i < n; ++i) {
        if (tokens[static_cast<std::size_t>(i)] != tokens[static_cast<std::size_t>(i - period)]) return false;
    }
    return true;
}

}  // namespace

int repeated_tail(std::span<const int> tokens) {
    const int n = static_cast<int>(tokens.size());
    for (int period = 1; period <= max_period; ++period) {
        const int length = std::max(min_copies * period, min_loop_tokens);
        if (length > n) break;
        if (!ends_periodic(tokens, period, length)) continue;
        int run = length;
        while (run < n && tokens[static_cast<std::size_t>(n - run - 1)] ==
                              tokens[static_cast<std::size_t>(n - run - 1 + period)]) {
            ++run;
        }
        // Rounds the run down to whole copies and keeps one copy. For example, period 2 with a run
        // of 21 gives 20 - 2 = 18.
        return run / period * period - period;
    }
    return 0;
}

}  // namespace transcribe_impl::whisper
