/*
 * Tests how the data folder is chosen and created, and how lines are appended to the log. The
 * data-folder cases cover three sources: the VOXTRELLIS_DATA probe value; an empty value, which
 * counts as absent and falls back to the roaming folder plus "Voxtrellis"; and a relative
 * "./Voxtrellis" when no roaming folder is known. Every case expects a "models" subfolder to exist
 * afterwards. The log cases check the line format, clamping of a clock before 1970, restarting the
 * file once it passes kLogSizeLimit, and recreating a deleted data folder.
 */
#include "core/store/data_dir.h"
#include "core/store/log.h"
#include "store_fixture.h"
#include "tests/support/test_environment.h"

namespace vox::testing {
namespace {

using DataDirTest = StoreTest;

TEST_F(DataDirTest, ProbeValueIsTheFolderItselfWithModels) {
    EXPECT_EQ(data_dir(), data_);
    EXPECT_TRUE(std::filesystem::is_directory(data_ / "models"));
    EXPECT_EQ(models_dir(), data_ / "models");
    EXPECT_TRUE(probe_mode());
}

TEST_F(DataDirTest, EmptyProbeValueCountsAsAbsent) {
    test_env::set("VOXTRELLIS_DATA", "");
    EXPECT_FALSE(probe_mode());
    EXPECT_EQ(data_dir(), roaming_ / "Voxtrellis");
    EXPECT_TRUE(std::filesystem::is_directory(roaming_ / "Voxtrellis" / "models"));
}

TEST_F(DataDirTest, WithoutRoamingFolderFallsBackToRelativeFolder) {
    test_env::unset("VOXTRELLIS_DATA");
    folders_.roaming.reset();
    auto previous = std::filesystem::current_path();
    // The relative fallback resolves against the working directory, so the directory is pointed at
    // root_ to keep the created folder inside the test area.
    std::filesystem::current_path(root_);
    std::filesystem::path dir = data_dir();
    bool created = std::filesystem::is_directory(root_ / "Voxtrellis" / "models");
    // The previous directory is restored before any expectation runs, so a failing check cannot
    // leave later tests in root_.
    std::filesystem::current_path(previous);
    EXPECT_EQ(dir, std::filesystem::path(".") / "Voxtrellis");
    EXPECT_TRUE(created);
}

using LogTest = StoreTest;

TEST_F(LogTest, LineHasWholeSecondsMessageAndLineFeed) {
    // The milliseconds are cut to whole seconds, not rounded: 1'700'000'000'900 ms is written as
    // [1700000000], and 1'700'000'001'000 ms as [1700000001].
    clock_.set_ms(1'700'000'000'900);
    append_log("Start, Version 0.2.0");
    clock_.set_ms(1'700'000'001'000);
    // An embedded line feed is written unchanged, and only one line feed is added after the
    // message.
    append_log("zwei\nZeilen");
    EXPECT_EQ(log_text(), "[1700000000] Start, Version 0.2.0\n[1700000001] zwei\nZeilen\n");
}

TEST_F(LogTest, ClockBefore1970GivesZero) {
    // A time of -5'500 ms would come to a negative second count, but the prefix is clamped to [0].
    clock_.set_ms(-5'500);
    append_log("alt");
    EXPECT_EQ(log_text(), "[0] alt\n");
}

TEST_F(LogTest, FileOverLimitIsStartedAnewBeforeTheNextLine) {
    std::filesystem::create_directories(data_);
    write_bytes(data_ / "voxtrellis.log", std::string(kLogSizeLimit, 'x'));
    append_log("a");  // exactly at the limit: kept
    // The line "[1700000000] a\n" is 15 bytes, so the file grows to kLogSizeLimit + 15 bytes.
    EXPECT_EQ(std::filesystem::file_size(data_ / "voxtrellis.log"),
              kLogSizeLimit + std::string("[1700000000] a\n").size());
    // The file is now past the limit, so it is emptied before "b" is written and only that line
    // remains.
    append_log("b");
    EXPECT_EQ(log_text(), "[1700000000] b\n");
}

TEST_F(LogTest, DeletedDataFolderIsCreatedAgain) {
    append_log("eins");
    std::filesystem::remove_all(data_);
    // The second append recreates the removed folder, including models, and writes into a new
    // file, so "eins" is gone.
    append_log("zwei");
    EXPECT_EQ(log_text(), "[1700000000] zwei\n");
    EXPECT_TRUE(std::filesystem::is_directory(data_ / "models"));
}

}  // namespace
}  // namespace vox::testing
