#include "tokenizer.h"

#include <array>
#include <functional>
#include <queue>

namespace transcribe_impl::whisper {

namespace {

// GPT-2's byte-to-unicode table: printable bytes stand for themselves, the
// others are moved to code points from 256 on, so every byte is a visible
// character in the vocabulary's text.
std::array<char32_t, 256> byte_to_unicode() {
    std::array<char32_t, 256> table{};
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        table[static_cast<std::size_t>(b)] = printable ? static_cast<char32_t>(b) : next++;
    }
    return table;
}

const std::array<char32_t, 256>& unicode_of_byte() {
    static const std::array<char32_t, 256> table = byte_to_unicode();
    return table;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one code point at `at`; a malformed byte reads as itself.
char32_t next_code_point(std::string_view s, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (at + static_cast<std::size_t>(extra) >= s.size()) extra = 0;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    at += static_cast<std::size_t>(extra) + 1;
    return c;
}

// The vocabulary's text of a token back to its bytes; a character outside
// the byte table (a special token's name is plain ASCII) stays as it is.
std::string token_bytes(std::string_view text) {
    static const std::array<int, 512> byte_of = [] {
        std::array<int, 512> inverse{};
        inverse.fill(-1);
        const auto& table = unicode_of_byte();
        for (int b = 0; b < 256; ++b) inverse[table[static_cast<std::size_t>(b)]] = b;
        return inverse;
    }();
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = next_code_point(text, at);
        if (c < byte_of.size() && byte_of[c] >= 0) {
            out += static_cast<char>(byte_of[c]);
        } else {
            out.append(text.substr(start, at - start));
        }
    }
    return out;
}

enum class CharClass { letter, digit, space, other };

// Letters as far as names and German words need them: ASCII letters and
// every non-ASCII character outside the common punctuation blocks.
CharClass classify(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return CharClass::letter;
    if (c >= '0' && c <= '9') return CharClass::digit;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0xA0) {
        return CharClass::space;
    }
    if (c < 0x80) return CharClass::other;
    const bool latin1_symbol = c < 0xC0 && c != 0xAA && c != 0xB5 && c != 0xBA;
    const bool punctuation = (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F);
    if (latin1_symbol || punctuation || c == 0xD7 || c == 0xF7) return CharClass::other;
    return CharClass::letter;
}

struct Char {
    char32_t code;
    std::size_t begin, end;
};

std::vector<Char> code_points(std::string_view s) {
    std::vector<Char> chars;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t begin = at;
        const char32_t c = next_code_point(s, at);
        chars.push_back({c, begin, at});
    }
    return chars;
}

std::size_t contraction_length(std::string_view rest) {
    for (std::string_view c : {"'s", "'t", "'re", "'ve", "'m", "'ll", "'d"}) {
        if (rest.starts_with(c)) return c.size();
    }
    return 0;
}

}  // namespace

std::vector<std::string_view> split_pieces(std::string_view s) {
    const std::vector<Char> chars = code_points(s);
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    auto end_of_run = [&](std::size_t from, CharClass cls) {
        while (from < chars.size() && classify(chars[from].code) == cls) ++from;
        return from;
    };
    while (i < chars.size()) {
        const std::size_t begin = chars[i].begin;
        std::size_t next;
        if (const std::size_t n = contraction_length(s.substr(begin)); n > 0) {
            next = i + n;
        } else {
            const bool lead_space =
                chars[i].code == ' ' && i + 1 < chars.size() && classify(chars[i + 1].code) != CharClass::space;
            const std::size_t body = lead_space ? i + 1 : i;
            const CharClass cls = classify(chars[body].code);
            next = end_of_run(body, cls);
            // A run of white space leaves its last character to the word
            // that follows it.
            if (cls == CharClass::space && next < chars.size() && next - body > 1) --next;
        }
        pieces.push_back(s.substr(begin, (next < chars.size() ? chars[next].begin : s.size()) - begin));
        i = next;
    }
    return pieces;
}

Tokenizer::Tokenizer(const std::vector<std::string>& vocabulary, const std::vector<std::string>& merges) {
    bytes_.reserve(vocabulary.size());
    std::unordered_map<std::string_view, int> ids;
    for (std::size_t id = 0; id < vocabulary.size(); ++id) {
        bytes_.push_back(token_bytes(vocabulary[id]));
        ids.emplace(vocabulary[id], static_cast<int>(id));
    }
    std::unordered_map<std::string, int> symbols;
    auto symbol = [&symbols](const std::string& text) {
        return symbols.emplace(text, static_cast<int>(symbols.size())).first->second;
    };
    for (int b = 0; b < 256; ++b) {
        std::string text;
        append_utf8(text, unicode_of_byte()[static_cast<std::size_t>(b)]);
        byte_symbols_[static_cast<std::size_t>(b)] = symbol(text);
    }
    // A symbol never holds a plain space (the byte table moves it), so a
    // merge is "left right" with exactly one; any other line joins nothing.
    for (std::size_t rank = 0; rank < merges.size(); ++rank) {
        const std::string& line = merges[rank];
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos) continue;
        const std::string left = line.substr(0, space), right = line.substr(space + 1);
        const int l = symbol(left), r = symbol(right);
        const int joined = symbol(left + right);
        const std::uint64_t pair = static_cast<std::uint64_t>(l) << 32 | static_cast<std::uint32_t>(r);
        merges_.emplace(pair, Merge{static_cast<int>(rank), joined});
    }
    token_of_symbol_.assign(symbols.size(), -1);
    for (const auto& [text, number] : symbols) {
        if (auto it = ids.find(text); it != ids.end()) token_of_symbol_[static_cast<std::size_t>(number)] = it->second;
    }
}

const Tokenizer::Merge* Tokenizer::merge_of(int left, int right) const {
    const auto it = merges_.find(static_cast<std::uint64_t>(left) << 32 | static_cast<std::uint32_t>(right));
    return it != merges_.end() ? &it->second : nullptr;
}

std::string Tokenizer::decode(std::span<const int> ids) const {
    std::string out;
    for (int id : ids) out += bytes(id);
    return out;
}

std::vector<int> Tokenizer::encode(std::string_view utf8) const {
    return *encode(utf8, [] { return false; });
}

std::optional<std::vector<int>> Tokenizer::encode(std::string_view utf8,
                                                  const std::function<bool()>& should_abort) const {
    std::vector<int> ids;
    for (std::string_view piece : split_pieces(utf8)) {
        if (should_abort() || !encode_piece(piece, should_abort, ids)) return std::nullopt;
    }
    return ids;
}

// Starts from one symbol per byte and merges the adjacent pair of the lowest
// rank (the leftmost of equals) until no pair is in the merge list. The
// symbols form a linked list and the candidate pairs a queue by rank, so a
// long piece costs n log n rather than n^2; a queued pair whose symbols
// have changed since is skipped.
bool Tokenizer::encode_piece(std::string_view piece, const std::function<bool()>& should_abort,
                             std::vector<int>& ids) const {
    constexpr std::size_t merges_between_polls = 4096;
    const std::size_t n = piece.size();
    std::vector<int> symbols(n), next(n), previous(n);
    for (std::size_t i = 0; i < n; ++i) {
        symbols[i] = byte_symbols_[static_cast<unsigned char>(piece[i])];
        next[i] = i + 1 < n ? static_cast<int>(i + 1) : -1;
        previous[i] = static_cast<int>(i) - 1;
    }
    struct Candidate {
        int rank, left, left_symbol, right_symbol, joined;
        bool operator>(const Candidate& other) const {
            return rank != other.rank ? rank > other.rank : left > other.left;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    auto consider = [&](int left) {
        if (left < 0 || next[static_cast<std::size_t>(left)] < 0) return;
        const int a = symbols[static_cast<std::size_t>(left)];
        const int b = symbols[static_cast<std::size_t>(next[static_cast<std::size_t>(left)])];
        if (const Merge* merge = merge_of(a, b)) queue.push({merge->rank, left, a, b, merge->joined});
    };
    for (std::size_t i = 0; i + 1 < n; ++i) consider(static_cast<int>(i));
    for (std::size_t merged = 0; !queue.empty();) {
        const Candidate c = queue.top();
        queue.pop();
        const auto left = static_cast<std::size_t>(c.left);
        const int right = next[left];
        if (symbols[left] != c.left_symbol || right < 0 || symbols[static_cast<std::size_t>(right)] != c.right_symbol) {
            continue;
        }
        if (++merged % merges_between_polls == 0 && should_abort()) return false;
        symbols[left] = c.joined;
        next[left] = next[static_cast<std::size_t>(right)];
        if (next[left] >= 0) previous[static_cast<std::size_t>(next[left])] = c.left;
        symbols[static_cast<std::size_t>(right)] = -1;
        consider(previous[left]);
        consider(c.left);
    }
    for (int i = n > 0 ? 0 : -1; i >= 0; i = next[static_cast<std::size_t>(i)]) {
        const int token = token_of_symbol_[static_cast<std::size_t>(symbols[static_cast<std::size_t>(i)])];
        if (token >= 0) ids.push_back(token);
    }
    return true;
}

}  // namespace transcribe_impl::whisper
