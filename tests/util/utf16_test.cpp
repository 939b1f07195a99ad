#include "core/util/utf16.h"

#include <gtest/gtest.h>

#include "core/util/path_text.h"
#include "core/util/utf8.h"

namespace vox {
namespace {

TEST(Utf16, ConvertsBothWays) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"Grüße €", u"Grüße €"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
    };
    for (const auto& [utf8, utf16] : cases) {
        EXPECT_EQ(utf16_from_utf8(utf8), utf16) << utf8;
        EXPECT_EQ(utf8_from_utf16(utf16), utf8) << utf8;
    }
}

TEST(Utf16, BrokenInputStaysVisible) {
    EXPECT_EQ(utf16_from_utf8("a\xFF"
                              "b"),
              u"a\uFFFDb");
    EXPECT_EQ(utf16_from_utf8("\xF0\x9F\x98"), u"\uFFFD");
    const std::u16string lone_high = {u'a', char16_t(0xD800), u'b'};
    const std::string kept = utf8_from_utf16(lone_high);
    EXPECT_EQ(kept,
              "a\xED\xA0\x80"
              "b");
    EXPECT_FALSE(is_valid_utf8(kept));
    EXPECT_EQ(utf8_from_utf16(std::u16string{char16_t(0xDC00), char16_t(0xD800)}), "\xED\xB0\x80\xED\xA0\x80");
}

TEST(Utf8, NextCodePointStepsOverWholeSequences) {
    const std::string text = "a\xC3\xBC\xFF\xF0\x9F\x98\x80";
    std::size_t i = 0;
    std::u32string seen;
    while (i < text.size()) seen += next_code_point(text, i);
    EXPECT_EQ(seen, U"aü\uFFFD\U0001F600");
}

TEST(PathText, Utf8NamesReachTheSystemUnchanged) {
    for (const char* name : {"plain.gguf", "Grüße/ä.gguf", "模型.gguf", "\xF0\x9F\x98\x80"}) {
        const std::filesystem::path path = path_from_utf8(name);
        EXPECT_EQ(path, std::filesystem::path(reinterpret_cast<const char8_t*>(name))) << name;
        EXPECT_EQ(path_to_utf8(path), name);
    }
}

}  // namespace
}  // namespace vox
