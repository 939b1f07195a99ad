/*
 * Tests platform::rename_replacing, which returns a value that tests false on success and true on
 * a system error, and checks that repeated replace_file calls on one path leave only that file.
 */
#include "platform/file_replace.h"

#include "core/store/file_io.h"
#include "store_fixture.h"

namespace vox::testing {
namespace {

using FileReplaceTest = StoreTest;

TEST_F(FileReplaceTest, RenameTakesTheNameOfAnExistingFileTwice) {
    // The non-ASCII file name checks that paths pass through the rename unchanged.
    const std::filesystem::path target = root_ / "Grüße.json";
    write_bytes(target, "old");
    // The loop runs twice, so the second rename replaces a file that was itself put in place by a
    // rename.
    for (const char* text : {"first", "second"}) {
        const std::filesystem::path source = root_ / "next.tmp";
        write_bytes(source, text);
        EXPECT_FALSE(platform::rename_replacing(source, target)) << text;
        EXPECT_EQ(read_bytes(target), text);
        EXPECT_FALSE(std::filesystem::exists(source));
    }
}

TEST_F(FileReplaceTest, MissingSourceGivesTheSystemError) {
    write_bytes(root_ / "kept.json", "kept");
    // A missing source gives an error and leaves the existing target untouched.
    EXPECT_TRUE(platform::rename_replacing(root_ / "absent.tmp", root_ / "kept.json"));
    EXPECT_EQ(read_bytes(root_ / "kept.json"), "kept");
}

TEST_F(FileReplaceTest, AtomicWritesReplaceTheFileAgainAndAgain) {
    const std::filesystem::path file = root_ / "settings.json";
    for (const char* text : {"{}", "{\"a\":1}", "{\"a\":2}"}) {
        ASSERT_TRUE(replace_file(file, text)) << text;
        EXPECT_EQ(read_bytes(file), text);
    }
    // A single entry in the folder shows that no temporary file outlives the three writes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace vox::testing
