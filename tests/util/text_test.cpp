#include "core/util/text.h"

#include <gtest/gtest.h>

namespace vox {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(trim(" \t\u00a0ab c\u3000\n"), "ab c");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim_start("  x "), "x ");
    EXPECT_EQ(trim_end("  x "), "  x");
}

TEST(Text, CaseMappingsAreFullUnicode) {
    struct Case {
        const char* in;
        const char* lower;
        const char* upper;
    };
    for (const Case& c : {Case{"ÄÖÜ Straße", "äöü straße", "ÄÖÜ STRASSE"}, Case{"İ", "i\u0307", "İ"},
                          Case{"ΟΔΟΣ", "οδος", "ΟΔΟΣ"}, Case{"MiXeD 12", "mixed 12", "MIXED 12"}}) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
    }
}

}  // namespace
}  // namespace vox
