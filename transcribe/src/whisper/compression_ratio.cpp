#include "whisper/compression_ratio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <queue>
#include <vector>

namespace transcribe_impl::whisper {

namespace {

constexpr std::size_t window = 32768;
constexpr std::size_t min_match = 3;
constexpr std::size_t max_match = 258;
constexpr int max_chain = 64;
constexpr int end_of_block = 256;
constexpr int literal_length_codes = 286;
constexpr int distance_codes = 30;
constexpr int max_code_bits = 15;
constexpr int code_length_codes = 19;
constexpr int max_code_length_bits = 7;

// One deflate symbol: a literal byte, or a match as its length code and its
// distance code, with the extra bits both carry.
struct Symbol {
    int literal_length;
    int distance = -1;
    std::uint64_t extra_bits = 0;
};

Symbol match_symbol(std::size_t length, std::size_t distance) {
    Symbol symbol{};
    const std::size_t v = length - min_match;
    if (length == max_match) {
        symbol.literal_length = 285;
    } else if (v < 8) {
        symbol.literal_length = 257 + static_cast<int>(v);
    } else {
        const int extra = std::bit_width(v) - 3;
        symbol.literal_length = 257 + 4 * extra + static_cast<int>(v >> extra);
        symbol.extra_bits += static_cast<std::uint64_t>(extra);
    }
    if (distance <= 4) {
        symbol.distance = static_cast<int>(distance) - 1;
    } else {
        const int extra = std::bit_width(distance - 1) - 2;
        symbol.distance = 2 * extra + static_cast<int>((distance - 1) >> extra);
        symbol.extra_bits += static_cast<std::uint64_t>(extra);
    }
    return symbol;
}

std::size_t hash3(const unsigned char* p) { return (p[0] * 506832829u ^ p[1] * 2654435761u ^ p[2]) & 0xFFFF; }

// LZ77 with hash chains over the whole text: the longest earlier match at
// each place, a literal where there is none.
std::vector<Symbol> parse(std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::vector<std::int64_t> head(65536, -1), previous(n, -1);
    auto insert = [&](std::size_t at) {
        if (at + min_match > n) return;
        const std::size_t h = hash3(data + at);
        previous[at] = head[h];
        head[h] = static_cast<std::int64_t>(at);
    };
    std::vector<Symbol> symbols;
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
        symbols.push_back(best >= min_match ? match_symbol(best, best_distance) : Symbol{data[at]});
        for (std::size_t i = 0; i < step; ++i) insert(at + i);
        at += step;
    }
    symbols.push_back(Symbol{end_of_block});
    return symbols;
}

// Huffman code lengths for the counts (0 for an unused symbol).
std::vector<int> huffman_code_lengths(const std::vector<std::uint64_t>& counts) {
    struct Entry {
        std::uint64_t count;
        int index;  // a symbol, or a merged node from counts.size() on
    };
    auto heavier = [](const Entry& a, const Entry& b) { return a.count > b.count; };
    std::priority_queue<Entry, std::vector<Entry>, decltype(heavier)> queue(heavier);
    std::vector<int> parent(counts.size(), -1);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] > 0) queue.push({counts[i], static_cast<int>(i)});
    }
    std::vector<int> lengths(counts.size(), 0);
    if (queue.size() == 1) lengths[static_cast<std::size_t>(queue.top().index)] = 1;
    while (queue.size() > 1) {
        const Entry a = queue.top();
        queue.pop();
        const Entry b = queue.top();
        queue.pop();
        const int merged = static_cast<int>(parent.size());
        parent.push_back(-1);
        parent[static_cast<std::size_t>(a.index)] = merged;
        parent[static_cast<std::size_t>(b.index)] = merged;
        queue.push({a.count + b.count, merged});
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        for (int node = parent[i]; node >= 0; node = parent[static_cast<std::size_t>(node)]) ++lengths[i];
    }
    return lengths;
}

// The cheapest code lengths of at most max_length bits (package-merge): at
// each of max_length - 1 levels the list of the previous level is paired
// off and the pairs are merged with the symbols by weight; a symbol's code
// is as long as the number of times it occurs in the first 2n - 2 items of
// the last list.
std::vector<int> limited_code_lengths(const std::vector<std::uint64_t>& counts, int max_length) {
    struct Node {
        std::uint64_t weight;
        int symbol;       // a symbol, or -1 for a pair
        int left, right;  // a pair's two nodes
    };
    std::vector<Node> nodes;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] > 0) nodes.push_back({counts[i], static_cast<int>(i), -1, -1});
    }
    const std::size_t n = nodes.size();
    std::vector<int> symbols(n);
    for (std::size_t i = 0; i < n; ++i) symbols[i] = static_cast<int>(i);
    auto lighter = [&nodes](int a, int b) {
        return nodes[static_cast<std::size_t>(a)].weight < nodes[static_cast<std::size_t>(b)].weight;
    };
    std::stable_sort(symbols.begin(), symbols.end(), lighter);
    std::vector<int> list = symbols, pairs;
    for (int level = 1; level < max_length; ++level) {
        pairs.clear();
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
            const std::uint64_t weight = nodes[static_cast<std::size_t>(list[i])].weight +
                                         nodes[static_cast<std::size_t>(list[i + 1])].weight;
            nodes.push_back({weight, -1, list[i], list[i + 1]});
            pairs.push_back(static_cast<int>(nodes.size()) - 1);
        }
        list.clear();
        std::merge(symbols.begin(), symbols.end(), pairs.begin(), pairs.end(), std::back_inserter(list), lighter);
    }
    std::vector<int> lengths(counts.size(), 0);
    std::vector<int> pending(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(2 * n - 2));
    while (!pending.empty()) {
        const Node& node = nodes[static_cast<std::size_t>(pending.back())];
        pending.pop_back();
        if (node.symbol >= 0) {
            ++lengths[static_cast<std::size_t>(node.symbol)];
        } else {
            pending.push_back(node.left);
            pending.push_back(node.right);
        }
    }
    return lengths;
}

// Deflate allows codes of at most max_length bits. Plain Huffman codes of
// text are nearly always that short; a text made to have very skewed counts
// gets the best code within the limit instead.
std::vector<int> code_lengths(const std::vector<std::uint64_t>& counts, int max_length) {
    std::vector<int> lengths = huffman_code_lengths(counts);
    if (*std::max_element(lengths.begin(), lengths.end()) <= max_length) return lengths;
    return limited_code_lengths(counts, max_length);
}

std::uint64_t coded_bits(const std::vector<std::uint64_t>& counts, const std::vector<int>& lengths) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) bits += counts[i] * static_cast<std::uint64_t>(lengths[i]);
    return bits;
}

struct Counts {
    std::vector<std::uint64_t> literal_length = std::vector<std::uint64_t>(literal_length_codes, 0);
    std::vector<std::uint64_t> distance = std::vector<std::uint64_t>(distance_codes, 0);
    std::uint64_t extra_bits = 0;
};

Counts count(const std::vector<Symbol>& symbols) {
    Counts counts;
    for (const Symbol& s : symbols) {
        ++counts.literal_length[static_cast<std::size_t>(s.literal_length)];
        if (s.distance >= 0) ++counts.distance[static_cast<std::size_t>(s.distance)];
        counts.extra_bits += s.extra_bits;
    }
    return counts;
}

std::uint64_t fixed_block_bits(const Counts& counts) {
    std::vector<int> lengths(literal_length_codes);
    for (int i = 0; i < literal_length_codes; ++i)
        lengths[static_cast<std::size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    const std::vector<int> distance_lengths(distance_codes, 5);
    return 3 + coded_bits(counts.literal_length, lengths) + coded_bits(counts.distance, distance_lengths) +
           counts.extra_bits;
}

// The code lengths as deflate sends them: runs of zeros and repeats
// shortened to one code-length symbol with extra bits.
std::uint64_t code_length_table_bits(const std::vector<int>& lengths) {
    std::vector<std::uint64_t> symbol_counts(code_length_codes, 0);
    std::uint64_t extra = 0;
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
        const auto length = static_cast<std::size_t>(lengths[i]);
        if (length == 0 && run >= 3) {
            const std::size_t taken = std::min<std::size_t>(run, 138);
            ++symbol_counts[taken >= 11 ? 18 : 17];
            extra += taken >= 11 ? 7 : 3;
            i += taken;
        } else if (length != 0 && run >= 4) {
            ++symbol_counts[length];
            const std::size_t taken = std::min<std::size_t>(run - 1, 6);
            ++symbol_counts[16];
            extra += 2;
            i += 1 + taken;
        } else {
            ++symbol_counts[length];
            i += 1;
        }
    }
    const std::vector<int> symbol_lengths = code_lengths(symbol_counts, max_code_length_bits);
    return 5 + 5 + 4 + 3 * code_length_codes + coded_bits(symbol_counts, symbol_lengths) + extra;
}

std::uint64_t dynamic_block_bits(const Counts& counts) {
    const std::vector<int> lengths = code_lengths(counts.literal_length, max_code_bits);
    const std::vector<int> distance_lengths = code_lengths(counts.distance, max_code_bits);
    std::vector<int> sent(lengths.begin(), lengths.end());
    sent.insert(sent.end(), distance_lengths.begin(), distance_lengths.end());
    return 3 + code_length_table_bits(sent) + coded_bits(counts.literal_length, lengths) +
           coded_bits(counts.distance, distance_lengths) + counts.extra_bits;
}

}  // namespace

double compression_ratio(std::string_view text) {
    if (text.empty()) return 0.0;
    const Counts counts = count(parse(text));
    const std::uint64_t bits = std::min(fixed_block_bits(counts), dynamic_block_bits(counts));
    const double compressed = static_cast<double>((bits + 7) / 8 + 2 + 4);  // zlib's header and checksum
    return static_cast<double>(text.size()) / compressed;
}

}  // namespace transcribe_impl::whisper
