/*
 * Checks the pieces used to run curl for a model download: the argument list, the download URL
 * built from a catalogue row and the hub base, exit status texts, the last line of curl's error
 * output, and which curl executable is chosen on each system.
 */
#include "core/models/curl_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/environment.h"
#include "tests/support/test_environment.h"

namespace vox {
namespace {

// The output path comes second to last and the URL last. "--continue-at -" lets curl resume from
// the size of an existing partial file.
TEST(CurlCommand, ArgumentsInTheirOrder) {
    EXPECT_EQ(curl_arguments("/d/models/m.gguf.part", "https://hub/x/resolve/main/m.gguf"),
              (std::vector<std::string>{"--location", "--fail", "--silent", "--show-error", "--continue-at", "-",
                                        "--retry", "3", "--connect-timeout", "20", "--output", "/d/models/m.gguf.part",
                                        "https://hub/x/resolve/main/m.gguf"}));
}

// The URL is the hub base, the row's source, "resolve/main" and the file name. VOXTRELLIS_HUB_URL
// replaces the default base, and it is unset at the end so that later tests see the default.
TEST(CurlCommand, UrlFromTheRowAndTheHub) {
    const CatalogModel& row = CATALOG[1];
    test_env::unset("VOXTRELLIS_HUB_URL");
    EXPECT_EQ(download_url(row),
              "https://huggingface.co/voxtrellis/canary-180m-flash-gguf/resolve/main/canary-180m-flash-Q8_0.gguf");
    test_env::set("VOXTRELLIS_HUB_URL", "http://127.0.0.1:8123");
    EXPECT_EQ(download_url(row),
              "http://127.0.0.1:8123/voxtrellis/canary-180m-flash-gguf/resolve/main/canary-180m-flash-Q8_0.gguf");
    test_env::unset("VOXTRELLIS_HUB_URL");
}

TEST(CurlCommand, ExitStatusTexts) {
    EXPECT_EQ(exit_status_text(22), "exit code: 22");
    EXPECT_EQ(exit_status_text(0), "exit code: 0");
    // A small code prints in decimal, while 0xC0000005 prints as lower-case hex with a 0x prefix.
    EXPECT_EQ(exit_status_text(0xC0000005u), "exit code: 0xc0000005");
}

TEST(CurlCommand, LastLineOfTheErrorOutput) {
    // A trailing newline or "\r\n" is ignored, and text without a final newline gives its last
    // line. "one\n\n" gives the empty last line, and the byte 0xFF becomes the UTF-8 replacement
    // character.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"curl: (22) The requested URL returned error: 404\n", "curl: (22) The requested URL returned error: 404"},
        {"warn\r\ncurl: (7) Failed\r\n", "curl: (7) Failed"},
        {"one\ntwo", "two"},
        {"one\n\n", ""},
        {"bad \xFF\n", "bad \xEF\xBF\xBD"},
    };
    for (const auto& [output, line] : cases) EXPECT_EQ(last_output_line(output), line);
}

#ifdef _WIN32
// If SystemRoot points at a folder with no System32\curl.exe, the bare name "curl.exe" is used,
// and after the file is created its full path is used. With SystemRoot unset, the choice falls
// back to C:\Windows\System32 only if curl.exe is there.
TEST(CurlCommand, SystemCurlFromTheSystemFolderElseFromTheSearchPath) {
    // The process's own system folder goes back in place at the end: wine
    // needs it.
    const std::optional<std::string> system_root = platform::environment_variable("SystemRoot");
    const std::filesystem::path root = test_env::make_temp_folder("system-root");
    test_env::set("SystemRoot", root);
    EXPECT_EQ(curl_path(), "curl.exe");
    std::filesystem::create_directories(root / "System32");
    std::ofstream(root / "System32" / "curl.exe") << "MZ";
    EXPECT_EQ(std::filesystem::path(curl_path()), root / "System32" / "curl.exe");
    test_env::unset("SystemRoot");
    const bool in_windows_folder = std::filesystem::is_regular_file("C:\\Windows\\System32\\curl.exe");
    EXPECT_EQ(curl_path(), in_windows_folder ? "C:\\Windows\\System32\\curl.exe" : "curl.exe");
    if (system_root) test_env::set("SystemRoot", *system_root);
    std::filesystem::remove_all(root);
}
#else
// /usr/bin/curl is used if that file exists; otherwise the bare name "curl" is used.
TEST(CurlCommand, SystemCurlWhenPresent) {
    const std::string path = curl_path();
    EXPECT_EQ(path, std::filesystem::is_regular_file("/usr/bin/curl") ? "/usr/bin/curl" : "curl");
}
#endif

}  // namespace
}  // namespace vox
