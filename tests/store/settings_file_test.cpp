/*
 * Tests save_settings_file: it writes the indented text form to settings.json, it replaces the
 * file whole even with several writers at once, and it fails without a sound when the data folder
 * cannot be created.
 */
#include "core/store/settings_file.h"

#include <atomic>
#include <thread>

#include "store_fixture.h"
#include "tests/support/test_environment.h"

namespace vox::testing {
namespace {

using SaveSettingsTest = StoreTest;

TEST_F(SaveSettingsTest, WritesTheIndentedForm) {
    Settings s;
    s.vocabulary = {"Voxtrellis"};
    save_settings_file(s);
    EXPECT_EQ(read_bytes(data_ / "settings.json"), settings_file_text(s));
}

// Writers on several threads never leave a mixed or half-written file that a
// reader could see, and no temporary file stays behind.
TEST_F(SaveSettingsTest, ConcurrentWritesReplaceTheFileWhole) {
    std::atomic<bool> done{false};
    std::atomic<int> rejected{0};
    std::thread reader([&] {
        while (!done) {
            std::string bytes = read_bytes(data_ / "settings.json");
            // Empty reads are skipped; only non-empty text that fails to parse counts as a torn
            // file.
            if (!bytes.empty() && !parse_settings_json(bytes).ok()) ++rejected;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([w] {
            Settings s;
            // The writers use 200, 250 and 300 entries of 40 a's, b's or c's, so a file mixed from
            // two writers would not parse or would differ from every writer's text.
            s.vocabulary.assign(200 + 50 * w, std::string(40, static_cast<char>('a' + w)));
            for (int i = 0; i < 40; ++i) save_settings_file(s);
        });
    }
    for (auto& t : writers) t.join();
    // Setting done only after all writers have joined lets the reader watch the whole burst of
    // saves.
    done = true;
    reader.join();
    EXPECT_EQ(rejected.load(), 0);
    EXPECT_TRUE(parse_settings_json(read_bytes(data_ / "settings.json")).ok());
    for (const auto& item : std::filesystem::directory_iterator(data_))
        EXPECT_FALSE(item.path().filename().string().starts_with("settings.json.tmp")) << item.path();
}

TEST_F(SaveSettingsTest, UnwritableFolderIsSilent) {
    // The data folder is set to a path that is a regular file, so the save cannot create it. No
    // error surfaces, and the file keeps its "x".
    test_env::set("VOXTRELLIS_DATA", root_ / "file");
    write_bytes(root_ / "file", "x");
    save_settings_file(Settings{});
    EXPECT_EQ(read_bytes(root_ / "file"), "x");
}

}  // namespace
}  // namespace vox::testing
