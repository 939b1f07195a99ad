/*
 * Tests key text handling as tables: parsing combination text into codes, naming codes, parsing
 * every name back, and turning combination text into display labels. A `KeyCombo` holds one set of
 * accepted codes per position; for example, "ctrl" accepts {0xA2, 0xA3}.
 */
#include "core/keys/key_names.h"

#include <gtest/gtest.h>

namespace vox {
namespace {

// Parsing ignores case and spaces around tokens and accepts leading zeros in numbered keys and in
// `vk_` hex up to 32 bits. One empty, unknown or out-of-range token rejects the whole text; for
// example, "ctrl+" and "numpad10" both give nullopt.
TEST(ParseCombo, Table) {
    struct Case {
        std::string text;
        std::optional<KeyCombo> combo;
    };
    const std::vector<Case> cases{
        {"ctrl_left+super_left", KeyCombo{{0xA2}, {0x5B}}},
        {"escape", KeyCombo{{0x1B}}},
        {" CtRl + a ", KeyCombo{{0xA2, 0xA3}, {0x41}}},
        {"strg+umschalt+alt+win", KeyCombo{{0xA2, 0xA3}, {0xA0, 0xA1}, {0xA4, 0xA5}, {0x5B, 0x5C}}},
        {"esc+return+plus+less", KeyCombo{{0x1B}, {0x0D}, {0xBB}, {0xE2}}},
        {"7+z", KeyCombo{{0x37}, {0x5A}}},
        {"numpad9", KeyCombo{{0x69}}},
        {"numpad05", KeyCombo{{0x65}}},
        {"numpad10", std::nullopt},
        {"f24+f01", KeyCombo{{0x87}, {0x70}}},
        {"f0", std::nullopt},
        {"f25", std::nullopt},
        {"vk_e8+vk_0", KeyCombo{{0xE8}, {0}}},
        {"vk_00000000ffffffff", KeyCombo{{0xFFFFFFFF}}},
        {"vk_100000000", std::nullopt},
        {"vk_", std::nullopt},
        {"vk_xy", std::nullopt},
        {"ctrl+", std::nullopt},
        {"", std::nullopt},
        {"+a", std::nullopt},
        {"ä", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_combo(c.text), c.combo) << '"' << c.text << '"';
}

// Codes without a name become `vk_` followed by at least two lowercase hex digits, so 0x07 gives
// "vk_07" and 0x1234 gives "vk_1234".
TEST(KeyName, Table) {
    const std::vector<std::pair<uint32_t, std::string>> cases{
        {0xE8, "vk_e8"}, {0x07, "vk_07"}, {0x41, "a"},          {0x62, "numpad2"},
        {0x7B, "f12"},   {0x5B, "super_left"}, {0xA2, "ctrl_left"}, {0x30, "0"},
        {0x87, "f24"},   {0x1234, "vk_1234"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(key_name(code), name) << code;
    EXPECT_EQ(key_names({0xA2, 0x41}), (std::vector<std::string>{"ctrl_left", "a"}));
}

// The `ASSERT` stops the loop at the first name that fails to parse, because the next check would
// dereference it.
TEST(KeyName, EveryNameParsesBackToItsCode) {
    for (uint32_t code = 0; code < 0x200; ++code) {
        auto codes = parse_key_token(key_name(code));
        ASSERT_TRUE(codes) << key_name(code);
        EXPECT_EQ(*codes, std::vector<uint32_t>{code}) << key_name(code);
    }
}

// Known tokens get German labels, and unknown ones are uppercased: a `_left` suffix becomes "
// links", as in "FOO links", while "x_middle" keeps its underscore. Empty tokens yield empty
// labels instead of failing the whole text as `parse_combo` does.
TEST(DisplayNames, Table) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"ctrl_left+super_left", {"Strg links", "Win links"}},
        {"escape", {"Esc"}},
        {"shift_right+alt_left+backspace", {"Umschalt rechts", "Alt links", "Rücktaste"}},
        {"ctrl+", {"Strg", ""}},
        {"", {""}},
        {"cmd+umschalt+return+tab+f5+a+vk_e8", {"CMD", "UMSCHALT", "RETURN", "TAB", "F5", "A", "VK_E8"}},
        {"pageup+pagedown+capslock+delete+insert+space+enter", {"Bild auf", "Bild ab", "Feststell", "Entf", "Einfg", "Leertaste", "Enter"}},
        {"foo_left+x_middle+ß", {"FOO links", "X_MIDDLE", "SS"}},
    };
    for (const auto& [text, labels] : cases) EXPECT_EQ(combo_display_text(text), labels) << text;
}

}  // namespace
}  // namespace vox
