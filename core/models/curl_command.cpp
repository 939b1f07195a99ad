/*
 * Builds the pieces of the curl command that a download runs and turns its outcome into text.
 * download_url and curl_arguments give what curl is started with, and curl_path picks the program.
 * exit_status_text and last_output_line format a failed run for the log.
 */
#include "core/models/curl_command.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/util/path_text.h"
#include "core/util/utf8.h"
#include "platform/environment.h"

namespace vox {

namespace {

// Where the system keeps its own curl, and the name the search path knows it
// by: Windows 10 and later ship curl.exe in the system folder.
#ifdef _WIN32
std::filesystem::path own_curl() {
    const std::optional<std::string> root = platform::environment_variable("SystemRoot");
    // Without SystemRoot set, the usual Windows folder is assumed.
    return path_from_utf8(root ? *root : "C:\\Windows") / "System32" / "curl.exe";
}
constexpr const char* searched_curl = "curl.exe";
#else
std::filesystem::path own_curl() { return "/usr/bin/curl"; }
constexpr const char* searched_curl = "curl";
#endif

}  // namespace

std::string download_url(const CatalogModel& row) {
    const std::optional<std::string> override_url = platform::environment_variable("VOXTRELLIS_HUB_URL");
    // An empty override counts as none. For the canary row the base is followed by
    // "/voxtrellis/canary-180m-flash-gguf/resolve/main/canary-180m-flash-Q8_0.gguf".
    const std::string base = override_url && !override_url->empty() ? *override_url : std::string(hub_base_url);
    return base + "/" + row.repo + "/resolve/main/" + row.file;
}

std::string curl_path() {
    const std::filesystem::path own = own_curl();
    std::error_code error;
    // The error_code overload keeps a failed check from throwing. A failed check counts as absent,
    // and the name is then looked up on the search path.
    if (std::filesystem::is_regular_file(own, error)) return path_to_utf8(own);
    return searched_curl;
}

std::vector<std::string> curl_arguments(const std::string& partial_path, const std::string& url) {
    // "--continue-at -" makes curl resume where the partial file ends, so a later try extends a
    // kept ".part". "--fail" turns an HTTP error into a nonzero exit code.
    return {"--location", "--fail",     "--silent", "--show-error",      "--continue-at",
            "-",          "--retry",    "3",        "--connect-timeout", "20",
            "--output",   partial_path, url};
}

std::string exit_status_text(uint32_t code) {
    std::ostringstream text;
    text << "exit code: ";
    // 22 gives "exit code: 22"; 0xC0000005 gives "exit code: 0xc0000005".
    if (code & 0x80000000u) {
        text << "0x" << std::hex << code;
    } else {
        text << code;
    }
    return text.str();
}

std::string last_output_line(const std::string& output) {
    std::string text = lossy_utf8(output);
    if (text.ends_with("\r\n")) {
        text.resize(text.size() - 2);
    } else if (text.ends_with('\n')) {
        text.pop_back();
    }
    // Only one line end is stripped, so "a\n\n" gives an empty string.
    const size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace vox
