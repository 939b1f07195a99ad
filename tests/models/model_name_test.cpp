/*
 * Tests model_display_name on file names, the case-insensitive ordering of model_name_less, and
 * lossy_utf8's replacement of invalid byte sequences.
 */
#include "core/models/model_name.h"

#include <gtest/gtest.h>

#include "core/models/lossy_utf8.h"

namespace vox {
namespace {

TEST(ModelDisplayName, FromFileNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"parakeet-vevovivoz-Q8_0.gguf", "Parakeet Vevovivoz"},
        {"canary-180m-flash-Q8_0.gguf", "Canary 180m Flash"},
        {"parakeet-vevovivoz-q8_0.gguf", "Parakeet Vevovivoz q8 0"},
        {"my--model_.gguf", "My Model"},
        {"\xC3\xBC" "ber-model.gguf", "\xC3\xBC" "ber Model"},
        {".gguf", ""},
        {"a.gguf.gguf", "A"},
        {"Model.GGUF", "Model.GGUF"},
        {"model-Q4-extra.gguf", "Model"},
        {"x-Q.gguf", "X Q"},
        {"model-Qx.gguf", "Model Qx"},
        {"a-Q1-b-Q2.gguf", "A Q1 B"},
    };
    // The cases show the rules. The lower-case .gguf ending is dropped while .GGUF stays. Dashes
    // and underscores become single spaces with trailing ones dropped. The last dash-separated
    // part made of Q and a digit is cut off with all that follows it, while q8, a bare Q and Qx
    // stay.
    for (const auto& [file, name] : cases) EXPECT_EQ(model_display_name(file), name) << file;
}

TEST(ModelNameLess, IgnoresCaseAndOrdersPrefixesFirst) {
    // Case is ignored, a prefix sorts first, and names that differ only in case are neither less
    // than the other.
    EXPECT_TRUE(model_name_less("apple", "Zebra"));
    EXPECT_FALSE(model_name_less("Zebra", "apple"));
    EXPECT_TRUE(model_name_less("apple", "apple pie"));
    EXPECT_FALSE(model_name_less("Alpha", "alpha"));
    EXPECT_FALSE(model_name_less("alpha", "Alpha"));
    // Bytes compare unsigned: a non-ASCII letter sorts after every ASCII one.
    EXPECT_TRUE(model_name_less("zz", "\xC3\xBC" "ber"));
}

TEST(LossyUtf8, ReplacesEachBadSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xBC", "\xC3\xBC"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                            // cut short
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
    };
    // Each bad subpart becomes one replacement sequence: the short sequence gives one, while the
    // surrogate and overlong cases give one per byte.
    for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy_utf8(bytes), text);
}

}  // namespace
}  // namespace vox
