/*
 * Tests XdgAutostartStore, which writes and removes an autostart .desktop file under the XDG
 * config folder, and desktop_exec_value, which quotes the program and its arguments for the Exec
 * line. own_executable reads /proc/self/exe so the expected Exec value names the running test
 * binary. The fixture's environment places the XDG config folder at root_/xdg-config and the home
 * folder at root_/home, as the expected paths show.
 */
#include <unistd.h>

#include "platform/linux/xdg_autostart_store.h"
#include "store_fixture.h"
#include "tests/support/test_environment.h"

namespace vox::testing {
namespace {

std::string own_executable() {
    char buffer[4096];
    // readlink does not add a terminating zero, so the returned length is used; a failure (-1)
    // gives an empty string.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

using XdgAutostartTest = StoreTest;

TEST_F(XdgAutostartTest, WritesOneDesktopFileAndRemovesIt) {
    platform::XdgAutostartStore store;
    std::filesystem::path file = root_ / "xdg-config" / "autostart" / "voxtrellis.desktop";
    ASSERT_TRUE(store.add_entry("Voxtrellis", {"--hidden"}).ok());
    // Adding the same entry twice overwrites the file instead of creating a second one.
    ASSERT_TRUE(store.add_entry("Voxtrellis", {"--hidden"}).ok());
    EXPECT_EQ(read_bytes(file), "[Desktop Entry]\nType=Application\nName=Voxtrellis\nExec=\"" + own_executable() +
                                    "\" --hidden\nTerminal=false\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
    ASSERT_TRUE(store.remove_entry("Voxtrellis").ok());
    EXPECT_FALSE(std::filesystem::exists(file));
    // Removing an entry that is already gone still succeeds.
    EXPECT_TRUE(store.remove_entry("Voxtrellis").ok());
}

TEST_F(XdgAutostartTest, WithoutConfigHomeUsesDotConfig) {
    // Without XDG_CONFIG_HOME the store falls back to .config under the home folder.
    test_env::unset("XDG_CONFIG_HOME");
    platform::XdgAutostartStore store;
    ASSERT_TRUE(store.add_entry("Voxtrellis", {"--hidden"}).ok());
    EXPECT_TRUE(std::filesystem::exists(root_ / "home" / ".config" / "autostart" / "voxtrellis.desktop"));
}

TEST_F(XdgAutostartTest, SystemErrorsReadAsMessageAndCode) {
    // A regular file where the autostart folder belongs makes both add and remove fail, and the
    // system error is given as its message followed by "(os error 20)".
    write_bytes(root_ / "xdg-config" / "autostart", "a file where the folder belongs");
    platform::XdgAutostartStore store;
    EXPECT_EQ(store.add_entry("Voxtrellis", {"--hidden"}).error(), "Not a directory (os error 20)");
    EXPECT_EQ(store.remove_entry("Voxtrellis").error(), "Not a directory (os error 20)");
}

TEST(DesktopExecValue, QuotesAfterTheDesktopEntryRules) {
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        std::string exec;
    } cases[] = {
        {"/opt/vox/voxtrellis", {"--hidden"}, R"("/opt/vox/voxtrellis" --hidden)"},
        {"/home/a b/Mein Ordner/voxtrellis", {"--hidden"}, R"("/home/a b/Mein Ordner/voxtrellis" --hidden)"},
        {"/x/\"q\"/$HOME/`c`", {}, R"("/x/\\"q\\"/\\$HOME/\\`c\\`")"},
        {"/x/back\\slash", {}, R"("/x/back\\\\slash")"},
        {"/x/100%", {"a b", ""}, R"("/x/100%%" "a b" "")"},
        {"/x/line\nbreak", {}, R"("/x/line\nbreak")"},
    };
    // The program is always quoted, but an argument is quoted only if it holds a blank or is
    // empty. Inside quotes, `"`, `$`, `` ` `` and `\` get a backslash, and then every backslash is
    // doubled again; `%` becomes `%%`; a line break becomes `\n`. For example, `back\slash` gives
    // four backslashes.
    for (const Case& c : cases) EXPECT_EQ(platform::desktop_exec_value(c.program, c.arguments), c.exec) << c.program;
}

}  // namespace
}  // namespace vox::testing
