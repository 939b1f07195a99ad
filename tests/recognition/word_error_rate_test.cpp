// The word error rate that the recognition tests measure with.
#include "word_error_rate.h"

#include <gtest/gtest.h>

namespace vox {
namespace {

// Letters are lowered (the German capitals too), and marks become word breaks. Runs of blanks and
// leading or trailing blanks leave no empty words.
TEST(WordErrorRate, NormalisesCaseAndPunctuation) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(normalised_words("Heute ist ein schöner Tag."), (Words{"heute", "ist", "ein", "schöner", "tag"}));
    // "&" is no word byte, so it disappears instead of becoming a word.
    EXPECT_EQ(normalised_words("  Ärger, Öl & Übermut! "), (Words{"ärger", "öl", "übermut"}));
    // The hyphen splits "ill-disposed" into two words. Typographic quotes, the dash and the
    // ellipsis are breaks, while the apostrophe stays inside "don't".
    EXPECT_EQ(normalised_words("„ill-disposed“ – don't…"), (Words{"ill", "disposed", "don't"}));
    EXPECT_EQ(normalised_words(""), Words{});
}

TEST(WordErrorRate, CountsTheFewestEdits) {
    struct Case {
        const char* truth;
        const char* recognised;
        std::size_t edits;
    };
    // "a b c d" against "b c d e" costs one deletion and one insertion, 2 edits, instead of the 4
    // that position-by-position substitution would count.
    const Case cases[] = {
        {"he was not an ill disposed young man", "He was not an ill-disposed young man.", 0},
        {"ten of clubs", "ten of hearts", 1},               // substitution
        {"seven of clubs", "seven clubs", 1},               // deletion
        {"five five", "five five five", 1},                 // insertion
        {"wir treffen uns", "", 3},                         // nothing recognised
        {"a b c d", "b c d e", 2},                          // shifted by one
    };
    for (const Case& c : cases) {
        const WordErrors errors = word_errors(c.truth, c.recognised);
        EXPECT_EQ(errors.edits, c.edits) << c.truth << " / " << c.recognised;
    }
    WordErrors total = word_errors("ten of clubs", "ten of hearts");
    total += word_errors("a", "a");
    // Two texts together: 1 edit over 3 + 1 true words gives 0.25.
    EXPECT_DOUBLE_EQ(total.rate(), 0.25);
    // With no true words the rate is 0 instead of a division by zero.
    EXPECT_EQ(WordErrors{}.rate(), 0.0);
}

TEST(WordErrorRate, TellsWhichTrueWordsWereMissed) {
    using Flags = std::vector<bool>;
    EXPECT_EQ(missed_words("heute ist ein schöner Tag", "Heute ist ein schöner Tag."), Flags(5, false));
    EXPECT_EQ(missed_words("eins zwei drei vier", "eins vier"), (Flags{false, true, true, false}));
    EXPECT_EQ(missed_words("eins zwei", "eins zwo"), (Flags{false, true})) << "a wrong word misses the right one";
    // The inserted "vier" has no true word, so it flags nothing; only "zwei", replaced by "zwo",
    // is missed.
    EXPECT_EQ(missed_words("eins zwei drei", "eins zwo drei vier"), (Flags{false, true, false}));
    EXPECT_EQ(missed_words("eins zwei", ""), (Flags{true, true}));
    // An empty true text gives no flags, whatever was recognised.
    EXPECT_EQ(missed_words("", "eins"), Flags{});
}

}  // namespace
}  // namespace vox
