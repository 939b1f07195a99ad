// The tokenizer over a hand-made vocabulary: bytes back from tokens, the
// pieces text is split into, and BPE encoding through the merge list.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vox
