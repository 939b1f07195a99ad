/*
 * Tests the settings JSON writer and reader. settings_file_text writes nineteen keys in a fixed
 * order with two-space indenting, and settings_compact_text writes the same content without
 * blanks. parse_settings_json accepts an object, where missing keys keep their defaults and
 * unknown keys are skipped, or a positional array of at most nineteen values in key order. It
 * rejects wrong types, out-of-range numbers, duplicate keys, trailing text, a byte-order mark and
 * bad UTF-8 with specific messages. read_settings_object and read_settings_array apply the same
 * rules to values that are already parsed.
 */
#include <gtest/gtest.h>

#include "core/store/settings_file.h"

namespace vox {
namespace {

// The key order here is the order the writer uses, and positional arrays follow it too.
const char* const kDefaultFile =
    "{\n"
    "  \"model\": \"\",\n"
    "  \"device\": \"cpu\",\n"
    "  \"threads\": 0,\n"
    "  \"language\": \"de\",\n"
    "  \"hotkey\": \"ctrl_left+super_left\",\n"
    "  \"cancel_key\": \"escape\",\n"
    "  \"mode\": \"ptt\",\n"
    "  \"microphone\": \"\",\n"
    "  \"paste_method\": \"ctrl_v\",\n"
    "  \"restore_clipboard\": true,\n"
    "  \"trailing_space\": true,\n"
    "  \"sounds\": false,\n"
    "  \"overlay\": true,\n"
    "  \"live_preview\": true,\n"
    "  \"history_limit\": 50,\n"
    "  \"autostart\": false,\n"
    "  \"start_hidden\": false,\n"
    "  \"replacements\": [],\n"
    "  \"vocabulary\": []\n"
    "}";

TEST(SettingsWriter, DefaultsGiveTheNineteenKeysIndented) {
    EXPECT_EQ(settings_file_text(default_settings()), kDefaultFile);
}

TEST(SettingsWriter, ListsOpenOneLevelDeeperPerElement) {
    Settings s;
    s.replacements = {{"a", "b"}};
    s.vocabulary = {"x"};
    std::string text = settings_file_text(s);
    // Each level adds two spaces: list elements sit at four, the fields of a replacement object at
    // six, and each closing bracket returns to its opener's level.
    EXPECT_NE(text.find("  \"replacements\": [\n"
                        "    {\n"
                        "      \"from\": \"a\",\n"
                        "      \"to\": \"b\"\n"
                        "    }\n"
                        "  ],\n"
                        "  \"vocabulary\": [\n"
                        "    \"x\"\n"
                        "  ]\n"
                        "}"),
              std::string::npos)
        << text;
}

TEST(SettingsWriter, CompactFormHasNoBlanks) {
    Settings s;
    // Negative threads are written with their sign, and the compact form puts no blank after ':'
    // or ','.
    s.threads = -3;
    s.replacements = {{"a", "b"}};
    std::string text = settings_compact_text(s);
    EXPECT_TRUE(text.starts_with("{\"model\":\"\",\"device\":\"cpu\",\"threads\":-3,")) << text;
    EXPECT_TRUE(text.ends_with("\"replacements\":[{\"from\":\"a\",\"to\":\"b\"}],\"vocabulary\":[]}")) << text;
}

TEST(SettingsWriter, EscapesOnlyWhatJsonRequires) {
    Settings s;
    s.model = std::string("q\" b\\ /\b\t\n\f\r\x01\x1f\x7f") + "ä€";
    EXPECT_NE(settings_compact_text(s).find(R"("model":"q\" b\\ /\b\t\n\f\r\u0001\u001f)"
                                            "\x7f"
                                            "ä€\""),
              std::string::npos)
        << settings_compact_text(s);
}

TEST(SettingsWriter, InvalidUtf8IsWrittenAsReplacementCharacter) {
    Settings s;
    // A byte that is not valid UTF-8 is written as U+FFFD, the replacement character, instead of
    // failing the write.
    s.microphone = "Mikro\xff";
    EXPECT_NE(settings_compact_text(s).find("\"microphone\":\"Mikro\xEF\xBF\xBD\""), std::string::npos);
}

TEST(SettingsWriter, WhatIsWrittenReadsBackEqual) {
    Settings s;
    s.model = "/m/ä \"x\".gguf";
    // The lowest i32 is spelled -2147483647 - 1 because 2147483648 alone does not fit in int; it
    // and the largest u64 must survive the round trip.
    s.threads = -2147483647 - 1;
    s.history_limit = 18446744073709551615ull;
    s.sounds = true;
    s.replacements = {{"a", "b"}, {"\n", ""}};
    s.vocabulary = {"Voxtrellis", "\x01"};
    auto back = parse_settings_json(settings_file_text(s));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, s);
}

TEST(SettingsClone, CopyIsIndependent) {
    Settings live;
    live.replacements = {{"a", "b"}};
    // Changing live afterwards must not reach copy, so the replacement list is not shared.
    Settings copy = clone_settings(live);
    live.replacements = {{"c", "d"}, {"e", "f"}};
    live.model = "x";
    EXPECT_EQ(copy.replacements, (std::vector<Replacement>{{"a", "b"}}));
    EXPECT_EQ(copy.model, "");
}

// A failure is recorded, and the defaults are returned so the comparison after it still runs.
Settings read_ok(std::string_view text) {
    auto s = parse_settings_json(text);
    EXPECT_TRUE(s.ok()) << text << " -> " << s.error();
    return s.ok() ? *s : Settings{};
}

// The accepted cases show several rules. "[]" gives the defaults. ["m","gpu"] fills the first two
// positions, model and device. Keys match exactly, so "Model" and "model " are skipped as unknown.
// Large numbers are kept without clamping. A replacement may be positional or an object. A
// surrogate-pair escape becomes one four-byte character.
TEST(SettingsReader, AcceptedTexts) {
    Settings two_strings;
    two_strings.model = "m";
    two_strings.device = "gpu";
    Settings unchanged_numbers;
    unchanged_numbers.threads = 1000;
    unchanged_numbers.history_limit = 100000;
    Settings replacement;
    replacement.replacements = {{"a", "b"}};
    Settings surrogates;
    surrogates.model = "\xF0\x9F\x98\x80 \xC3\xA4";
    Settings min_threads;
    min_threads.threads = -2147483647 - 1;
    struct Case {
        const char* text;
        Settings expected;
    } cases[] = {
        {"{}", Settings{}},
        {"[]", Settings{}},
        {" \t\r\n{} \n\r\t ", Settings{}},
        {R"(["m","gpu"])", two_strings},
        {R"({"Model":"x","model ":1,"extra":{"a":[1,{"b":null}]}})", Settings{}},
        {R"({"threads":1000,"history_limit":100000})", unchanged_numbers},
        {R"({"threads":-2147483648})", min_threads},
        {R"({"replacements":[["a","b"]]})", replacement},
        {R"({"replacements":[{"to":"b","x":[[]],"from":"a"}]})", replacement},
        {R"({"model":"\ud83d\ude00 \u00e4"})", surrogates},
    };
    for (const Case& c : cases) EXPECT_EQ(read_ok(c.text), c.expected) << c.text;
}

// Integer fields reject 4.0 and 1e2 as floating point even though they are whole. 2147483648 is
// out of range for i32 and gives "invalid value". A number just above the u64 maximum is read as
// floating point and reported as such.
TEST(SettingsReader, RejectedTextsWithTheirErrors) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"threads":4.0})", "invalid type: floating point `4.0`, expected i32"},
        {R"({"threads":"4"})", "invalid type: string \"4\", expected i32"},
        {R"({"threads":1e2})", "invalid type: floating point `1e2`, expected i32"},
        {R"({"threads":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"history_limit":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"history_limit":18446744073709551616})",
         "invalid type: floating point `18446744073709551616`, expected u64"},
        {R"({"overlay":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"microphone":null})", "invalid type: null, expected a string"},
        {R"({"model":["x"]})", "invalid type: sequence, expected a string"},
        {R"({"vocabulary":"x"})", "invalid type: string \"x\", expected a sequence"},
        {R"({"vocabulary":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"sounds":true,"sounds":true})", "duplicate field `sounds`"},
        {R"({"replacements":[{"from":"a"}]})", "missing field `to`"},
        {R"({"replacements":[["a"]]})", "invalid length 1, expected struct Replacement with 2 elements"},
        {R"({"replacements":[["a","b","c"]]})", "invalid length 3, expected struct Replacement with 2 elements"},
        {R"({"replacements":["a"]})", "invalid type: string \"a\", expected struct Replacement"},
        {R"({"replacements":[{"from":"a","to":{"x":1}}]})", "invalid type: map, expected a string"},
        {R"("settings")", "invalid type: string \"settings\", expected struct Settings"},
        {"true", "invalid type: boolean `true`, expected struct Settings"},
    };
    for (const Case& c : cases) {
        auto s = parse_settings_json(c.text);
        ASSERT_FALSE(s.ok()) << c.text;
        EXPECT_EQ(s.error(), c.error) << c.text;
    }
}

// The array form is built by listing to_json's values in insertion order, which ordered_json
// keeps, so positions match the key order.
nlohmann::ordered_json positional(const Settings& s) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    nlohmann::ordered_json object = to_json(s);
    for (const auto& item : object.items()) array.push_back(item.value());
    return array;
}

// Nineteen values read back equal; one more, even null, is rejected by length before any value is
// checked.
TEST(SettingsReader, PositionalFormHasAtMostNineteenElements) {
    Settings s;
    s.vocabulary = {"v"};
    s.start_hidden = true;
    nlohmann::ordered_json array = positional(s);
    EXPECT_EQ(read_ok(array.dump()), s);
    array.push_back(nullptr);
    auto too_long = parse_settings_json(array.dump());
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(), "invalid length 20, expected struct Settings with at most 19 elements");
}

// Among the rejected forms are empty or blank text, text after the value, two objects, a
// byte-order mark, malformed UTF-8 bytes, a raw control character, an unknown escape, a lone
// surrogate escape, a trailing comma and single quotes.
TEST(SettingsReader, RejectedTextForms) {
    const std::string cases[] = {
        "",
        " \n\t ",
        "{}}",
        "{} x",
        "{}{}",
        "\xEF\xBB\xBF{}",
        "{\"model\":\"\xC3\"}",
        "{\"model\":\"\xED\xA0\x80\"}",
        "{\"model\":\"a\x01\"}",
        R"({"model":"\x"})",
        R"({"model":"\ud83d"})",
        "{\"model\":\"x\",}",
        "{'model':''}",
    };
    for (const std::string& text : cases) EXPECT_FALSE(parse_settings_json(text).ok()) << text;
}

TEST(SettingsReader, SyntaxErrorTextsAreValidUtf8) {
    auto s = parse_settings_json("{\"model\":\"\xC3");
    ASSERT_FALSE(s.ok());
    // The error must not carry the library's "[json.exception" prefix.
    EXPECT_EQ(s.error().find("[json.exception"), std::string::npos);
    // By default nlohmann's dump throws on invalid UTF-8, so this checks that the message dropped
    // the raw input byte.
    EXPECT_EQ(nlohmann::json(s.error()).dump().find('\xC3'), std::string::npos);
}

TEST(SettingsReader, SkipsExtraValuesOfAnyDepth) {
    const std::size_t depth = 1'000'000;
    // An unknown key may hold a million nested arrays; the reader must skip them and still apply
    // "sounds".
    std::string text = "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"sounds\":true}";
    Settings expected;
    expected.sounds = true;
    EXPECT_EQ(read_ok(text), expected);
}

TEST(SettingsReader, DeepValueInAKnownFieldIsAWrongType) {
    // Inside a known field, the first element is already an array, so the wrong-type error is
    // reported and the nesting depth never matters.
    std::string text = "{\"vocabulary\":[" + std::string(500, '[') + std::string(500, ']') + "]}";
    auto s = parse_settings_json(text);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "invalid type: sequence, expected a string");
}

TEST(SettingsReader, ParsedValuesFollowTheSameRules) {
    using nlohmann::json;
    using nlohmann::ordered_json;
    Settings expected;
    expected.model = "m";
    expected.replacements = {{"a", "b"}};
    // This uses the unordered json type; its extra key "x" is skipped as it would be in text.
    auto from_object = read_settings_object(
        json{{"model", "m"}, {"replacements", json::array({json::array({"a", "b"})})}, {"x", {{"y", 1}}}});
    ASSERT_TRUE(from_object.ok()) << from_object.error();
    EXPECT_EQ(*from_object, expected);
    auto from_array = read_settings_array(ordered_json::parse(R"(["m"])"));
    ASSERT_TRUE(from_array.ok());
    EXPECT_EQ(from_array->model, "m");
    EXPECT_EQ(read_settings_object(json{{"threads", 4.0}}).error(), "invalid type: floating point `4.0`, expected i32");
    EXPECT_EQ(read_settings_object(json{{"history_limit", -1}}).error(), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read_settings_object(json{{"threads", 7}})->threads, 7);
    // The third position is threads, so an array there is reported as expected i32.
    EXPECT_EQ(read_settings_array(json::array({"", "", json::array()})).error(),
              "invalid type: sequence, expected i32");
    ordered_json too_long = positional(Settings{});
    // Twenty elements give the same length error as parsed text does.
    too_long.push_back(0);
    EXPECT_EQ(read_settings_array(too_long).error(),
              "invalid length 20, expected struct Settings with at most 19 elements");
}

}  // namespace
}  // namespace vox
