/*
 * Tests load_settings from end to end. Without use_roaming_data_dir the run is in probe mode,
 * where the defaults come back and nothing is imported or written. With it, a missing
 * settings.json counts as a first start. The hotkey, microphone, language and mode are then
 * imported from the other app's settings_store.json in the roaming folder, and the result is
 * written. A readable file is used as it is, a rejected one gives the defaults and is kept as
 * settings.json.bad with a log line, and an unreadable one gives the defaults and is left alone.
 */
#include "core/store/other_app_import.h"
#include "core/store/settings_file.h"
#include "store_fixture.h"
#include "tests/support/test_environment.h"

namespace vox::testing {
namespace {

// settings.json complete but for threads written as a text.
const char* const kDefaultSettingsThreadsAsText =
    R"({"model":"","device":"cpu","threads":"4","language":"de","hotkey":"ctrl_left+super_left",)"
    R"("cancel_key":"escape","mode":"ptt","microphone":"","paste_method":"ctrl_v","restore_clipboard":true,)"
    R"("trailing_space":true,"sounds":false,"overlay":true,"live_preview":true,"history_limit":50,)"
    R"("autostart":false,"start_hidden":false,"replacements":[],"vocabulary":[]})";

class LoadSettingsTest : public StoreTest {
protected:
    void write_store(std::string_view bytes) {
        // write_store puts the other app's store file where the import looks for it: under the
        // roaming folder, in kOtherAppFolderName.
        write_bytes(roaming_ / kOtherAppFolderName / "settings_store.json", bytes);
    }
    std::string settings_file() const { return read_bytes(data_ / "settings.json"); }
    bool settings_file_exists() const { return std::filesystem::exists(data_ / "settings.json"); }
};

TEST_F(LoadSettingsTest, FirstStartWithoutStoreWritesTheDefaults) {
    use_roaming_data_dir();
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_EQ(settings_file(), settings_file_text(default_settings()));
}

TEST_F(LoadSettingsTest, EmptyProbeValueCountsAsAFirstStart) {
    test_env::set("VOXTRELLIS_DATA", "");
    // An empty probe value moves the data folder to roaming/Voxtrellis, so data_ is pointed there
    // for the file helpers.
    data_ = roaming_ / "Voxtrellis";
    write_store(R"({"settings":{"push_to_talk":false}})");
    EXPECT_EQ(load_settings().mode, "toggle");
    EXPECT_TRUE(settings_file_exists());
}

TEST_F(LoadSettingsTest, ImportTakesTheFourValues) {
    use_roaming_data_dir();
    struct Case {
        const char* store;
        const char* hotkey;
        const char* microphone;
        const char* language;
        const char* mode;
    } cases[] = {
        {R"({"settings":{"push_to_talk":false,"selected_microphone":"USB Mikro"}})", "ctrl_left+super_left",
         "USB Mikro", "de", "toggle"},
        {R"({"settings":{"bindings":{"transcribe":{"current_binding":" Ctrl + Space"}},"push_to_talk":true,
             "selected_language":"en","selected_microphone":""}})",
         " Ctrl + Space", "", "en", "ptt"},
        {R"({"settings":{"bindings":{"transcribe":{"current_binding":"ctrl+nonsense"}},"selected_language":"fr",
             "selected_microphone":"M","push_to_talk":false}})",
         "ctrl_left+super_left", "M", "fr", "toggle"},
        {R"({"settings":{"selected_microphone":null,"selected_language":3,"push_to_talk":"no"}})",
         "ctrl_left+super_left", "", "de", "ptt"},
        {R"({"settings":{"bindings":[{"transcribe":"x"}],"selected_microphone":7}})", "ctrl_left+super_left", "", "de",
         "ptt"},
        {R"({"settings":"x"})", "ctrl_left+super_left", "", "de", "ptt"},
        {"{not json", "ctrl_left+super_left", "", "de", "ptt"},
        {"\xEF\xBB\xBF{\"settings\":{\"push_to_talk\":false}}", "ctrl_left+super_left", "", "de", "ptt"},
        {R"({"settings":{"push_to_talk":false}} {})", "ctrl_left+super_left", "", "de", "ptt"},
    };
    for (const Case& c : cases) {
        // The file is removed each round, so every case is a first start; a file left over would
        // be taken as it is.
        std::filesystem::remove(data_ / "settings.json");
        write_store(c.store);
        Settings expected;
        expected.hotkey = c.hotkey;
        expected.microphone = c.microphone;
        expected.language = c.language;
        expected.mode = c.mode;
        // push_to_talk false gives "toggle", while true, a missing value or a wrong type keeps
        // "ptt". A binding such as " Ctrl + Space" is taken verbatim, but "ctrl+nonsense" keeps
        // the default. Wrong-typed values are dropped one by one, and a non-object "settings",
        // broken JSON, a byte-order mark or trailing text drop the whole import.
        EXPECT_EQ(load_settings(), expected) << c.store;
        EXPECT_EQ(settings_file(), settings_file_text(expected)) << c.store;
    }
}

TEST_F(LoadSettingsTest, ImportHonoursTheNestingBudget) {
    use_roaming_data_dir();
    // With 127 levels the text holds 125 brackets of each kind plus the two outer objects.
    auto store_with_depth = [](int levels) {
        // The store object and "settings" are two levels; the rest pads an extra key.
        return R"({"settings":{"push_to_talk":false,"pad":)" + std::string(levels - 2, '[') +
               std::string(levels - 2, ']') + "}}";
    };
    write_store(store_with_depth(127));
    EXPECT_EQ(load_settings().mode, "toggle");
    // The written file is removed so the second load is again a first start.
    std::filesystem::remove(data_ / "settings.json");
    write_store(store_with_depth(128));
    // At 128 levels the store is rejected as a whole, so even push_to_talk is not imported and
    // mode stays "ptt".
    EXPECT_EQ(load_settings().mode, "ptt");
}

TEST_F(LoadSettingsTest, NoRoamingFolderStillWritesTheDefaults) {
    use_roaming_data_dir();
    // Without a roaming folder the data folder is the relative ./Voxtrellis, here under root_, so
    // data_ is set to match.
    data_ = root_ / "Voxtrellis";
    folders_.roaming.reset();
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    Settings loaded = load_settings();
    std::filesystem::current_path(previous);
    EXPECT_EQ(loaded, default_settings());
    EXPECT_EQ(settings_file(), settings_file_text(default_settings()));
}

TEST_F(LoadSettingsTest, ReadableFileIsTakenAsItIs) {
    use_roaming_data_dir();
    write_store(R"({"settings":{"push_to_talk":false}})");
    write_bytes(data_ / "settings.json", R"({"threads":4,"sounds":true})");
    Settings loaded = load_settings();
    EXPECT_EQ(loaded.threads, 4);
    EXPECT_TRUE(loaded.sounds);
    EXPECT_EQ(loaded.mode, "ptt");
    // The existing file wins over the store and is not rewritten into the full form.
    EXPECT_EQ(settings_file(), R"({"threads":4,"sounds":true})");
}

TEST_F(LoadSettingsTest, RejectedFileGivesDefaultsAndIsKeptAsBad) {
    use_roaming_data_dir();
    write_store(R"({"settings":{"push_to_talk":false}})");
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
         "'{', or a literal"},
        {std::string(kDefaultSettingsThreadsAsText), "invalid type: string \"4\", expected i32"},
    };
    for (const Case& c : cases) {
        // The log is removed each round, so log_text holds only this case's line.
        std::filesystem::remove(data_ / "voxtrellis.log");
        write_bytes(data_ / "settings.json", c.bytes);
        EXPECT_EQ(load_settings(), default_settings());
        // The rejected file is left as it was, not replaced with the defaults.
        EXPECT_EQ(settings_file(), c.bytes);
        EXPECT_EQ(read_bytes(data_ / "settings.json.bad"), c.bytes);
        EXPECT_EQ(log_text(), "[1700000000] settings.json ist fehlerhaft (" + c.error +
                                  ") und wurde als settings.json.bad gesichert\n");
    }
}

TEST_F(LoadSettingsTest, UnreadableFileGivesDefaultsAndIsNotOverwritten) {
    use_roaming_data_dir();
    write_store(R"({"settings":{"push_to_talk":false}})");
    // A folder in place of the file makes the read fail, so nothing is written and no .bad copy is
    // made.
    std::filesystem::create_directories(data_ / "settings.json");
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_TRUE(std::filesystem::is_directory(data_ / "settings.json"));
    EXPECT_TRUE(log_text().starts_with("[1700000000] settings.json konnte nicht gelesen werden: ")) << log_text();
}

TEST_F(LoadSettingsTest, ProbeRunNeitherImportsNorWrites) {
    write_store(R"({"settings":{"push_to_talk":false}})");
    // The store would give "toggle" if imported, so the defaults show that no import took place.
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_FALSE(settings_file_exists());
    EXPECT_TRUE(std::filesystem::is_directory(data_ / "models"));
}

}  // namespace
}  // namespace vox::testing
