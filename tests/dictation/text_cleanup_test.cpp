/*
 * Checks the text cleanup that follows transcription. It covers removing one blank before a
 * closing mark, case-insensitive replacement that respects UTF-8 characters, and the full
 * postprocess that trims, fixes marks, applies the user's rules and may add a trailing space. It
 * also checks counting code points.
 */
#include "core/dictation/text_cleanup.h"

#include <gtest/gtest.h>

#include "core/store/settings.h"

namespace vox {
namespace {

struct Case {
    const char* in;
    const char* out;
};

TEST(SpaceBeforeMarks, DropsOneBlankBeforeAClosingMark) {
    // One ASCII space before , . ; : or ! goes only when the mark is followed by whitespace or the
    // end: '3 .5', '?!' and '.ü' keep theirs. Of two spaces only one goes, a tab or no-break space
    // before the mark stays, and ill-formed bytes elsewhere do not stop the rule.
    for (const Case& c :
         {Case{"Hallo , Welt .", "Hallo, Welt."}, Case{"Preis 3 .5 Euro", "Preis 3 .5 Euro"},
          Case{"Wirklich ?!", "Wirklich ?!"}, Case{"Wirklich !", "Wirklich!"}, Case{"a  .", "a ."},
          Case{"a\t.", "a\t."}, Case{"a\u00a0.", "a\u00a0."}, Case{"a ;\u3000b", "a;\u3000b"}, Case{"a :\nb", "a:\nb"},
          Case{" .", "."}, Case{"a . . .", "a..."}, Case{"a .ü", "a .ü"}, Case{"", ""}, Case{"x \xff .", "x \xff."}}) {
        EXPECT_EQ(remove_space_before_marks(c.in), c.out) << c.in;
    }
}

TEST(Replacement, IgnoresCaseAndKeepsTheRestAsWritten) {
    struct Rule {
        const char* text;
        const char* from;
        const char* to;
        const char* out;
    };
    for (const Rule& r : {
             // Matches are found inside words and left to right without overlap, so 'aaa' with
             // 'aa' gives 'xa'. Text outside a match keeps its case, and the replacement goes in
             // exactly as written.
             Rule{"Standpunkt Punkt PUNKT", "punkt", ".", "Stand. . ."},
             Rule{"Ki und ki", "ki", "KI", "KI und KI"},
             Rule{"aaa", "aa", "x", "xa"},
             Rule{"Hallo komma Welt", "komma", ",", "Hallo , Welt"},
             Rule{"ab AB", "Ab", "", " "},
             Rule{"ÄRGER ärger", "ärger", "Ä", "Ä Ä"},
             Rule{"ΟΔΟΣ οδος", "οδοσ", "x", "ΟΔΟΣ οδος"},  // a final sigma is no plain sigma
             Rule{"ΟΔΟΣ οδος", "οδος", "x", "x x"},
             Rule{"nichts", "xyz", "q", "nichts"},
         }) {
        EXPECT_EQ(replace_ignoring_case(r.text, r.from, r.to), r.out) << r.text << " / " << r.from;
    }
}

TEST(Replacement, MatchesExactlyWhenLowerCasingChangesLengths) {
    // U+1E9E lowers to U+00DF, one byte shorter: only the exact spelling matches.
    EXPECT_EQ(replace_ignoring_case("Ki und ki \u1E9E", "ki", "KI"), "Ki und KI \u1E9E");
    // U+0130 lowers to two characters, one byte longer.
    EXPECT_EQ(replace_ignoring_case("\u0130 Ki ki", "ki", "KI"), "\u0130 Ki KI");
    // One character longer and one shorter: the total stays, the offsets do
    // not; the match must not cut a character apart.
    EXPECT_EQ(replace_ignoring_case("\u0130\u1E9E KI ki", "ki", "x"), "\u0130\u1E9E KI x");
    // Here the match is U+1E9E itself, found at its real byte offset after the longer U+0130.
    EXPECT_EQ(replace_ignoring_case("\u0130\u1E9E", "\u1E9E", "ss"), "\u0130ss");
    // Ill-formed bytes are kept and never split.
    EXPECT_EQ(replace_ignoring_case("A\xe2\x82 a", "a", "b"), "A\xe2\x82 b");
}

// Starts from default_settings so that only the two fields under test differ.
Settings cleanup_settings(bool trailing_space, std::vector<Replacement> replacements = {}) {
    Settings settings = default_settings();
    settings.trailing_space = trailing_space;
    settings.replacements = std::move(replacements);
    return settings;
}

TEST(Postprocess, TrimsFixesMarksAndAppendsTheTrailingSpace) {
    struct Row {
        const char* in;
        const char* without;
        const char* with;
    };
    // Trimming also removes Unicode blanks such as U+3000, U+00A0 and U+2029. An input that ends
    // up empty never gets the trailing space.
    for (const Row& r :
         {Row{"Hallo , Welt .", "Hallo, Welt.", "Hallo, Welt. "}, Row{"  Hallo Welt \n", "Hallo Welt", "Hallo Welt "},
          Row{"\u3000\u00a0Hallo !\u2029", "Hallo!", "Hallo! "}, Row{"", "", ""}, Row{" \t\u00a0\n", "", ""}}) {
        EXPECT_EQ(postprocess_text(r.in, cleanup_settings(false)), r.without) << r.in;
        EXPECT_EQ(postprocess_text(r.in, cleanup_settings(true)), r.with) << r.in;
    }
}

TEST(Postprocess, AppliesTheRulesInOrderAfterTheMarks) {
    struct Row {
        const char* in;
        std::vector<Replacement> rules;
        const char* out;
    };
    // Rules run in list order, each on the result of the one before ('a' to 'b' to 'c'), after the
    // blanks before marks are gone. The results show that a rule's source is matched without its
    // outer blanks, so ' komma ' acts like 'komma' and an all-blank rule changes nothing. The
    // replacement keeps its blanks, and the result is not trimmed again.
    const Row rows[] = {
        {"Hallo komma Welt", {{" komma ", ","}}, "Hallo , Welt"},
        {"a", {{"a", "b"}, {"b", "c"}}, "c"},
        {"a   b", {{"   ", "X"}}, "a   b"},
        {"Hallo Welt", {{"welt", ""}}, "Hallo "},
        {"Standpunkt Punkt PUNKT", {{"punkt", "."}}, "Stand. . ."},
        {"x", {{"x", " y "}}, " y "},
    };
    for (const Row& r : rows) EXPECT_EQ(postprocess_text(r.in, cleanup_settings(false, r.rules)), r.out) << r.in;
    EXPECT_EQ(postprocess_text("Hallo Welt", cleanup_settings(true, {{"hallo welt", ""}})), "")
        << "a text emptied by a rule gets no trailing space";
}

TEST(CharacterCount, CountsCodePoints) {
    EXPECT_EQ(character_count(""), 0u);
    // 'Grüße 😀' has 7 code points, though its UTF-8 form is longer: ü and ß take two bytes each
    // and the emoji takes four.
    EXPECT_EQ(character_count("Grüße 😀"), 7u);
}

}  // namespace
}  // namespace vox
