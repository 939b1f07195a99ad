#include "core/models/model_name.h"

#include <gtest/gtest.h>


namespace vox {
namespace {

TEST(ModelDisplayName, FromFileNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"parakeet-vevovivoz-Q8_0.gguf", "Parakeet Vevovivoz"},
        {"canary-180m-flash-Q8_0.gguf", "Canary 180m Flash"},
        {"parakeet-vevovivoz-q8_0.gguf", "Parakeet Vevovivoz q8 0"},
        {"my--model_.gguf", "My Model"},
        {"\xC3\xBC"
         "ber-model.gguf",
         "\xC3\xBC"
         "ber Model"},
        {".gguf", ""},
        {"a.gguf.gguf", "A"},
        {"Model.GGUF", "Model.GGUF"},
        {"model-Q4-extra.gguf", "Model"},
        {"x-Q.gguf", "X Q"},
        {"model-Qx.gguf", "Model Qx"},
        {"a-Q1-b-Q2.gguf", "A Q1 B"},
    };
    for (const auto& [file, name] : cases) EXPECT_EQ(model_display_name(file), name) << file;
}

TEST(ModelNameLess, IgnoresCaseAndOrdersPrefixesFirst) {
    EXPECT_TRUE(model_name_less("apple", "Zebra"));
    EXPECT_FALSE(model_name_less("Zebra", "apple"));
    EXPECT_TRUE(model_name_less("apple", "apple pie"));
    EXPECT_FALSE(model_name_less("Alpha", "alpha"));
    EXPECT_FALSE(model_name_less("alpha", "Alpha"));
    // Bytes compare unsigned: a non-ASCII letter sorts after every ASCII one.
    EXPECT_TRUE(model_name_less("zz",
                                "\xC3\xBC"
                                "ber"));
}

}  // namespace
}  // namespace vox
