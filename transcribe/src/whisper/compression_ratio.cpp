#include "whisper/compression_ratio.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace transcribe_impl::whisper {

namespace {

constexpr std::size_t window = 32768;
constexpr std::size_t min_match = 3;
constexpr std::size_t max_match = 258;
constexpr int max_chain = 64;

// Bits of a literal byte under the fixed codes.
std::uint64_t literal_bits(unsigned char byte) { return byte < 144 ? 8 : 9; }

// Extra bits of deflate's length and distance codes: one more each time the
// value doubles past the codes that have none.
std::uint64_t length_extra_bits(std::size_t length) {
    const std::size_t v = length - min_match;
    if (length == max_match || v < 8) return 0;
    return static_cast<std::uint64_t>(std::bit_width(v) - 3);
}

std::uint64_t distance_extra_bits(std::size_t distance) {
    if (distance <= 4) return 0;
    return static_cast<std::uint64_t>(std::bit_width(distance - 1) - 2);
}

std::uint64_t match_bits(std::size_t length, std::size_t distance) {
    const std::uint64_t length_code = length <= 114 ? 7 : 8;
    return length_code + length_extra_bits(length) + 5 + distance_extra_bits(distance);
}

std::size_t hash3(const unsigned char* p) { return (p[0] * 506832829u ^ p[1] * 2654435761u ^ p[2]) & 0xFFFF; }

}  // namespace

double compression_ratio(std::string_view text) {
    if (text.empty()) return 0.0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::vector<std::int64_t> head(65536, -1), previous(n, -1);
    auto insert = [&](std::size_t at) {
        if (at + min_match > n) return;
        const std::size_t h = hash3(data + at);
        previous[at] = head[h];
        head[h] = static_cast<std::int64_t>(at);
    };
    std::uint64_t bits = 3 + 7;  // block header and end-of-block code
    for (std::size_t at = 0; at < n;) {
        std::size_t best = 0, best_distance = 0;
        if (at + min_match <= n) {
            std::int64_t candidate = head[hash3(data + at)];
            for (int chain = 0; candidate >= 0 && chain < max_chain; ++chain) {
                const auto from = static_cast<std::size_t>(candidate);
                if (at - from > window) break;
                std::size_t length = 0;
                const std::size_t limit = std::min(max_match, n - at);
                while (length < limit && data[from + length] == data[at + length]) ++length;
                if (length > best) {
                    best = length;
                    best_distance = at - from;
                }
                candidate = previous[from];
            }
        }
        const std::size_t step = best >= min_match ? best : 1;
        bits += best >= min_match ? match_bits(best, best_distance) : literal_bits(data[at]);
        for (std::size_t i = 0; i < step; ++i) insert(at + i);
        at += step;
    }
    const double compressed = static_cast<double>((bits + 7) / 8 + 2 + 4);
    return static_cast<double>(n) / compressed;
}

}  // namespace transcribe_impl::whisper
