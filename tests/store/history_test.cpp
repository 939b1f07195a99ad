/*
 * Tests the history JSON text and the loading and saving of history.json. The writer produces one
 * compact array, with each entry's fields in the order id, text, audio_ms, took_ms, model. The
 * reader accepts each entry either as an object in any key order, skipping unknown keys, or as a
 * five-element array in that order. A single bad entry rejects the whole file with a specific
 * message. load_history gives an empty list for a missing, unreadable or rejected file, copies a
 * rejected file to history.json.bad and logs a German line.
 */
#include "core/store/history.h"

#include "store_fixture.h"

namespace vox::testing {
namespace {

TEST(HistoryJson, EmptyListIsTwoBrackets) {
    EXPECT_EQ(history_json_text({}), "[]");
    auto back = parse_history_json("[]");
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->empty());
}

TEST(HistoryJson, EntriesAreOneCompactLineNewestFirst) {
    // 18446744073709551615 is the largest u64, and it must be written and read back exactly, not
    // as a floating point value.
    std::vector<HistoryEntry> entries{{1700000000123, "Hallo \"Welt\"", 2500, 310, "Vevovivoz Klein"},
                                      {1700000000000, "ä\n", 18446744073709551615ull, 0, ""}};
    std::string text = history_json_text(entries);
    EXPECT_EQ(text,
              "[{\"id\":1700000000123,\"text\":\"Hallo \\\"Welt\\\"\",\"audio_ms\":2500,\"took_ms\":310,"
              "\"model\":\"Vevovivoz Klein\"},{\"id\":1700000000000,\"text\":\"ä\\n\","
              "\"audio_ms\":18446744073709551615,\"took_ms\":0,\"model\":\"\"}]");
    // Parsing the written text must give back entries equal to the originals.
    auto back = parse_history_json(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, entries);
}

TEST(HistoryJson, PositionalAndReorderedEntriesRead) {
    // The first entry is positional; the second has its keys reordered and an unknown "x" key,
    // which is skipped.
    auto back =
        parse_history_json(R"([[5,"a",6,7,"m"],{"model":"n","took_ms":3,"x":{},"audio_ms":2,"text":"b","id":1}])");
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, (std::vector<HistoryEntry>{{5, "a", 6, 7, "m"}, {1, "b", 2, 3, "n"}}));
}

TEST(HistoryJson, OneBadEntryRejectsTheFile) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"([{"id":1,"text":"a","audio_ms":2,"took_ms":3}])", "missing field `model`"},
        {R"([[1,"a",2,3]])", "invalid length 4, expected struct HistoryEntry with 5 elements"},
        {R"([[1,"a",2,3,"m","x"]])", "invalid length 6, expected struct HistoryEntry with 5 elements"},
        {R"({"id":1})", "invalid type: map, expected a sequence"},
        {R"([[1.5,"a",2,3,"m"]])", "invalid type: floating point `1.5`, expected u64"},
        {R"([[-1,"a",2,3,"m"]])", "invalid value: integer `-1`, expected u64"},
        {R"([[1,null,2,3,"m"]])", "invalid type: null, expected a string"},
        {R"([[1,"a",2,3,"m"],[1,"a",2,3,"m",{}]])", "invalid length 6, expected struct HistoryEntry with 5 elements"},
        {R"([{"id":1,"id":1}])", "duplicate field `id`"},
    };
    // The second-to-last case has a valid first entry followed by a six-element one, and it still
    // fails as a whole.
    for (const Case& c : cases) {
        auto back = parse_history_json(c.text);
        ASSERT_FALSE(back.ok()) << c.text;
        EXPECT_EQ(back.error(), c.error) << c.text;
    }
    // Text after the closing bracket is rejected, and so is a leading byte-order mark.
    EXPECT_FALSE(parse_history_json("[] ]").ok());
    EXPECT_FALSE(parse_history_json("\xEF\xBB\xBF[]").ok());
}

using HistoryFileTest = StoreTest;

TEST_F(HistoryFileTest, SavedListLoadsBack) {
    // With the folder gone, loading gives an empty list, and saving then recreates the folder.
    std::filesystem::remove_all(data_);
    EXPECT_TRUE(load_history().empty());
    std::vector<HistoryEntry> entries{{2, "zwei", 1, 1, "m"}, {1, "eins", 1, 1, ""}};
    save_history(entries);
    EXPECT_EQ(read_bytes(data_ / "history.json"), history_json_text(entries));
    EXPECT_EQ(load_history(), entries);
    // No temporary file of the save may remain.
    for (const auto& item : std::filesystem::directory_iterator(data_))
        EXPECT_FALSE(item.path().filename().string().starts_with("history.json.tmp")) << item.path();
}

TEST_F(HistoryFileTest, RejectedFileIsKeptAsBadAndLogged) {
    const std::string broken = R"([{"id":1,"text":"a","audio_ms":2,"took_ms":3}])";
    write_bytes(data_ / "history.json", broken);
    // The rejected file is left in place and copied to history.json.bad.
    EXPECT_TRUE(load_history().empty());
    EXPECT_EQ(read_bytes(data_ / "history.json"), broken);
    EXPECT_EQ(read_bytes(data_ / "history.json.bad"), broken);
    EXPECT_EQ(log_text(),
              "[1700000000] history.json ist fehlerhaft (missing field `model`) und wurde als history.json.bad "
              "gesichert\n");
    // A later save replaces history.json but leaves the .bad copy as it was.
    save_history({});
    EXPECT_EQ(read_bytes(data_ / "history.json"), "[]");
    EXPECT_EQ(read_bytes(data_ / "history.json.bad"), broken);
}

TEST_F(HistoryFileTest, UnreadableFileGivesEmptyListAndALogLine) {
    // A folder standing where the file belongs makes the read itself fail, so the error is logged
    // as unreadable, not as bad content.
    std::filesystem::create_directories(data_ / "history.json");
    EXPECT_TRUE(load_history().empty());
    EXPECT_TRUE(log_text().starts_with("[1700000000] history.json konnte nicht gelesen werden: ")) << log_text();
}

}  // namespace
}  // namespace vox::testing
