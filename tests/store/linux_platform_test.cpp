/*
 * Tests three Linux platform pieces: XdgKnownFolders, which finds the roaming data and profile
 * folders from the environment; SystemClock, which gives Unix time in milliseconds; and
 * os_error_text, which formats a system message with its code.
 */
#include <chrono>

#include "platform/linux/system_clock.h"
#include "platform/linux/xdg_known_folders.h"
#include "platform/os_error.h"
#include "store_fixture.h"
#include "tests/support/test_environment.h"

namespace vox::testing {
namespace {

using XdgKnownFoldersTest = StoreTest;

TEST_F(XdgKnownFoldersTest, RoamingIsXdgDataHomeElseLocalShare) {
    platform::XdgKnownFolders folders;
    EXPECT_EQ(folders.roaming_app_data(), root_ / "xdg-data");
    EXPECT_EQ(folders.profile(), root_ / "home");
    // An empty or relative XDG_DATA_HOME is ignored and gives .local/share under the profile, just
    // as an unset one does.
    for (const char* ignored : {"", "relative/data"}) {
        test_env::set("XDG_DATA_HOME", ignored);
        EXPECT_EQ(folders.roaming_app_data(), root_ / "home" / ".local" / "share") << ignored;
    }
    test_env::unset("XDG_DATA_HOME");
    EXPECT_EQ(folders.roaming_app_data(), root_ / "home" / ".local" / "share");
}

TEST(SystemClock, ReadsTheWallClockInMilliseconds) {
    auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    int64_t now = platform::SystemClock().unix_time_ms();
    EXPECT_GE(now, before);
    // The upper bound allows a minute of slack, so a slow machine does not fail the test.
    EXPECT_LT(now, before + 60'000);
}

TEST(OsErrorText, DropsTrailingBlanksAndLineBreaks) {
    // Trailing "\r\n" is stripped before " (os error 5)" is appended.
    EXPECT_EQ(platform::os_error_text("Zugriff verweigert.\r\n", 5), "Zugriff verweigert. (os error 5)");
    EXPECT_EQ(platform::os_error_text("Permission denied", 13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vox::testing
