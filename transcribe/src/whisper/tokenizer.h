#pragma once
// Byte-level BPE over the model's vocabulary: token ids back to the UTF-8
// bytes they stand for, and text (the run's vocabulary terms) to token ids
// through the merge list, so that the decoder sees the terms as written.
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

private:
    std::vector<int> encode_piece(std::string_view piece) const;

    std::vector<std::string> bytes_;
    std::unordered_map<std::string, int> ids_;
    std::unordered_map<std::string, int> ranks_;
};

// The pieces GPT-2 style pre-tokenisation splits text into before BPE:
// contractions, runs of letters, of digits or of other symbols (each with
// one leading space), and white space.
std::vector<std::string_view> split_pieces(std::string_view utf8);

}  // namespace transcribe_impl::whisper
