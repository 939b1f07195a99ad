#pragma once
// Byte-level BPE over the model's vocabulary: token ids back to the UTF-8
// bytes they stand for, and text (the run's vocabulary terms) to token ids
// through the merge list, so that the decoder sees the terms as written.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace transcribe_impl::whisper {

class Tokenizer {
public:
    Tokenizer(const std::vector<std::string>& vocabulary, const std::vector<std::string>& merges);

    // The bytes a token stands for; special tokens give their own names.
    const std::string& bytes(int id) const { return bytes_[static_cast<std::size_t>(id)]; }
    std::string decode(std::span<const int> ids) const;
    std::vector<int> encode(std::string_view utf8) const;
    // Polls should_abort between pieces of the text and while merging a long
    // one; nothing when it answered true.
    std::optional<std::vector<int>> encode(std::string_view utf8, const std::function<bool()>& should_abort) const;

private:
    struct Merge {
        int rank;
        int joined;  // the symbol the pair becomes
    };

    bool encode_piece(std::string_view piece, const std::function<bool()>& should_abort, std::vector<int>& ids) const;
    const Merge* merge_of(int left, int right) const;

    std::vector<std::string> bytes_;
    // BPE works on symbols: numbers for the texts of the single bytes and of
    // everything the merge list joins, so that a pair is looked up without
    // building its text.
    std::vector<int> token_of_symbol_;  // -1 where the vocabulary has no such token
    std::array<int, 256> byte_symbols_{};
    std::unordered_map<std::uint64_t, Merge> merges_;  // by the pair of symbols
};

// The pieces GPT-2 style pre-tokenisation splits text into before BPE:
// contractions, runs of letters, of digits or of other symbols (each with
// one leading space), and white space.
std::vector<std::string_view> split_pieces(std::string_view utf8);

}  // namespace transcribe_impl::whisper
