/*
 * Tests replace_file, which writes the new bytes to a temporary sibling named after the target
 * with a ".tmp-" suffix, flushes that file, renames it over the target and then flushes the
 * folder. Each test installs a FakeFileFlush as the platform FileFlush service. The fake records
 * each flush with its path, its folder flag and its bytes, and can be told to fail file flushes.
 * The last test checks that loading settings and history removes stale temporary files of those
 * two names.
 */
#include "core/store/file_io.h"

#include <algorithm>
#include <chrono>

#include "core/store/history.h"
#include "core/store/settings_file.h"
#include "platform/fake/fake_file_flush.h"
#include "store_fixture.h"

namespace vox::testing {
namespace {

class ReplaceFileTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The fake must be installed before replace_file runs, because every flush goes through
        // this service.
        platform::install_service<platform::FileFlush>(&flush_);
        std::filesystem::create_directories(data_);
    }
    void TearDown() override {
        // Uninstalling the service before the base teardown keeps later tests from reaching flush_
        // after it is destroyed.
        platform::install_service<platform::FileFlush>(nullptr);
        StoreTest::TearDown();
    }

    std::vector<std::string> names_in_data() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(data_)) {
            names.push_back(entry.path().filename().string());
        }
        // The names are sorted so that comparisons do not depend on the order in which the
        // directory is listed.
        std::sort(names.begin(), names.end());
        return names;
    }

    platform::FakeFileFlush flush_;
};

TEST_F(ReplaceFileTest, TheDataIsOnTheDiskBeforeTheRenameAndTheFolderAfter) {
    const std::filesystem::path target = data_ / "settings.json";
    write_bytes(target, "alt");
    ASSERT_TRUE(replace_file(target, "neu").ok());
    const auto flushes = flush_.flushes();
    // Exactly two flushes are expected, first the temporary file and then the folder.
    ASSERT_EQ(flushes.size(), 2u);
    // The file flushed is the temporary one, with the new bytes, before it
    // took the target's name.
    EXPECT_EQ(flushes[0].path.parent_path(), data_);
    EXPECT_TRUE(flushes[0].path.filename().string().starts_with("settings.json.tmp-"));
    EXPECT_FALSE(flushes[0].folder);
    EXPECT_EQ(flushes[0].bytes, "neu");
    // The second flush is the data folder itself, marked as a folder, with no bytes recorded.
    EXPECT_EQ(flushes[1], (platform::FakeFileFlush::Flush{data_, true, {}}));
    EXPECT_EQ(read_bytes(target), "neu");
    EXPECT_EQ(names_in_data(), std::vector<std::string>{"settings.json"});
}

TEST_F(ReplaceFileTest, AFailedFlushKeepsThePreviousFile) {
    const std::filesystem::path target = data_ / "history.json";
    write_bytes(target, "[]");
    // Only file flushes fail here, so replace_file stops before the rename, and the message is
    // passed back unchanged.
    flush_.fail_files("Input/output error (os error 5)");
    const Result<void> replaced = replace_file(target, "[{}]");
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error(), "Input/output error (os error 5)");
    EXPECT_EQ(read_bytes(target), "[]");
    // The failed write also removes its temporary file, so only the target stays.
    EXPECT_EQ(names_in_data(), std::vector<std::string>{"history.json"});
}

TEST_F(ReplaceFileTest, LoadingRemovesTheTemporaryFilesOfInterruptedWrites) {
    // The files are dated five minutes back, so they count as old, unlike the files written just
    // now.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const char* name : {"settings.json.tmp-17-0", "history.json.tmp-17-3", "settings.json.tmp-99-1",
                             "history.json.tmp-99-2", "notes.json.tmp-17-0"}) {
        write_bytes(data_ / name, "");
    }
    // The ones of process 17 were left by a write that a crash interrupted;
    // those of process 99 belong to a write that may still be going on.
    for (const char* name : {"settings.json.tmp-17-0", "history.json.tmp-17-3", "notes.json.tmp-17-0"}) {
        std::filesystem::last_write_time(data_ / name, old);
    }
    (void)load_settings();
    (void)load_history();
    // Both the name prefix and the age decide what is removed. The old notes.json temporary
    // survives because neither loader owns that name, and the recent 99 files survive even though
    // their names match. "models" appears because loading creates the data folder.
    EXPECT_EQ(names_in_data(), (std::vector<std::string>{"history.json.tmp-99-2", "models", "notes.json.tmp-17-0",
                                                         "settings.json.tmp-99-1"}));
}

}  // namespace
}  // namespace vox::testing
