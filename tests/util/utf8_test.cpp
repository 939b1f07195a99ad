#include "core/util/utf8.h"

#include <gtest/gtest.h>

namespace vox {
namespace {

TEST(LossyUtf8, ReplacesEachBadSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xBC", "\xC3\xBC"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut short
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {"a\xC3", "a\xEF\xBF\xBD"},                // cut short at the end
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},          // one replacement per cut sequence
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy_utf8(bytes), text);
}

TEST(LossyUtf8, ValidityCheck) {
    EXPECT_TRUE(is_valid_utf8("ä€😀"));
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

}  // namespace
}  // namespace vox
