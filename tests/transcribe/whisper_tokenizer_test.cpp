// The tokenizer over a hand-made vocabulary: bytes back from tokens, the
// pieces text is split into, and BPE encoding through the merge list.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <unordered_map>

#include "whisper/tokenizer.h"
#include "whisper_test_model.h"

namespace vox {
namespace {

using transcribe_impl::whisper::split_pieces;
using transcribe_impl::whisper::Tokenizer;

Tokenizer make_tokenizer() {
    testing::TestVocabulary v = testing::test_vocabulary();
    v.tokens.push_back("<|endoftext|>");
    return Tokenizer(v.tokens, v.merges);
}

TEST(WhisperTokenizer, TokensGiveTheirBytes) {
    const Tokenizer tokenizer = make_tokenizer();
    EXPECT_EQ(tokenizer.bytes('a'), "a");
    EXPECT_EQ(tokenizer.bytes(' '), " ") << "a space is written as a shifted character";
    EXPECT_EQ(tokenizer.bytes('\n'), "\n");
    EXPECT_EQ(tokenizer.bytes(0xC3), "\xC3") << "half of a two-byte character";
    EXPECT_EQ(tokenizer.bytes(256 + 6), " M\xC3\xBCller");
    EXPECT_EQ(tokenizer.bytes(256 + 15), "<|endoftext|>") << "special tokens keep their names";
    const std::vector<int> ids = {256 + 7, 256 + 9, 256 + 14, 0xC3, 0x9F};
    EXPECT_EQ(tokenizer.decode(ids), "Guten Morgen\xC3\x9F");
}

TEST(WhisperTokenizer, SplitsTextLikeGpt2) {
    const struct {
        const char* text;
        std::vector<std::string_view> pieces;
    } cases[] = {
        {" Guten Morgen", {" Guten", " Morgen"}},
        {"it's 42 km,  ok", {"it", "'s", " 42", " km", ",", " ", " ok"}},
        {" Müller-Lüdenscheidt", {" Müller", "-", "Lüdenscheidt"}},
        {"a\n\nb ", {"a", "\n", "\n", "b", " "}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_pieces(c.text), c.pieces) << c.text;
}

TEST(WhisperTokenizer, EncodesThroughTheMerges) {
    const Tokenizer tokenizer = make_tokenizer();
    EXPECT_EQ(tokenizer.encode(" Müller"), std::vector<int>{256 + 6});
    EXPECT_EQ(tokenizer.encode("Guten Morgen"), (std::vector<int>{256 + 7, 256 + 9, 256 + 14}));
    EXPECT_EQ(tokenizer.encode(" Mo"), std::vector<int>{256 + 10});
    EXPECT_EQ(tokenizer.encode("ß"), (std::vector<int>{0xC3, 0x9F})) << "no merge: one token per byte";
    for (const char* text : {" Müller, Guten Morgen!", "Zoë\tund Ærø", " 1\n2"}) {
        EXPECT_EQ(tokenizer.decode(tokenizer.encode(text)), text);
    }
}

// The plain quadratic BPE: the lowest-ranked pair, the leftmost of equals,
// merged one at a time.
std::vector<std::string> reference_bpe(const std::vector<std::string>& symbols_in,
                                       const std::vector<std::string>& merges) {
    std::unordered_map<std::string, int> ranks;
    for (std::size_t r = 0; r < merges.size(); ++r) ranks.emplace(merges[r], static_cast<int>(r));
    std::vector<std::string> symbols = symbols_in;
    for (;;) {
        int best_rank = INT_MAX;
        std::size_t best = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto it = ranks.find(symbols[i] + " " + symbols[i + 1]);
            if (it != ranks.end() && it->second < best_rank) {
                best_rank = it->second;
                best = i;
            }
        }
        if (best_rank == INT_MAX) return symbols;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
}

// Merges whose pairs overlap and compete ("aaa", "aba"), of equal texts at
// different ranks, and lines that join nothing, on random words over a
// small alphabet: the queue-driven merging must pick what the plain one does.
TEST(WhisperTokenizer, MergesInTheOrderOfPlainBpe) {
    const std::vector<std::string> merges = {"a a", "b a", "a b", "aa a", "ab a", "a ba", "b b", "bb bb",
                                             "aa aa", "ba b", "c a", "ca ab", "a a", "x y z", "bbbb a"};
    std::vector<std::string> vocabulary;
    for (int b = 0; b < 256; ++b) vocabulary.push_back(testing::byte_text(b));
    for (const std::string& merge : merges) {
        const std::size_t space = merge.find(' ');
        vocabulary.push_back(merge.substr(0, space) + merge.substr(space + 1));
    }
    const Tokenizer tokenizer(vocabulary, merges);
    std::unordered_map<std::string, int> ids;
    for (std::size_t id = 0; id < vocabulary.size(); ++id) ids.emplace(vocabulary[id], static_cast<int>(id));
    std::mt19937 random(5);
    for (int word = 0; word < 400; ++word) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) text += "abc"[random() % 3];
        std::vector<std::string> bytes;
        for (char c : text) bytes.emplace_back(1, c);
        std::vector<int> expected;
        for (const std::string& symbol : reference_bpe(bytes, merges)) expected.push_back(ids.at(symbol));
        EXPECT_EQ(tokenizer.encode(text), expected) << text;
    }
}

// A term of 20,000 letters merges pair after pair through one piece: the
// caller's abort is asked while that goes on, and a yes ends the encoding.
TEST(WhisperTokenizer, LongTermsAreEncodedWhileAskingForAnAbort) {
    const Tokenizer tokenizer = make_tokenizer();
    const std::string term(20000, 'l');
    int polls = 0;
    const auto encoded = tokenizer.encode(term, [&polls] { return ++polls < 0; });
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, std::vector<int>(10000, 256 + 2)) << "\"ll\" ten thousand times";
    EXPECT_GE(polls, 3) << "before the piece and while merging it";
    const int asked_before_abort = 2;
    int answered = 0;
    EXPECT_FALSE(tokenizer.encode(term, [&answered] { return ++answered >= asked_before_abort; }).has_value());
    EXPECT_EQ(answered, asked_before_abort);
}

}  // namespace
}  // namespace vox
