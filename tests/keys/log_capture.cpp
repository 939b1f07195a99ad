#include "tests/keys/log_capture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/test_environment.h"

namespace vox::test {

namespace {

std::filesystem::path& temporary_folder() {
    static std::filesystem::path folder;
    return folder;
}

std::filesystem::path log_file() { return temporary_folder() / "voxtrellis.log"; }

}  // namespace

void use_temporary_data_dir() {
    // Only the first call does anything: later fixtures reuse that folder, so the environment
    // variables and the single atexit cleanup are set up once per process.
    if (!temporary_folder().empty()) return;
    auto folder = test_env::make_temp_folder("vox-keys-data-");
    temporary_folder() = folder;
    for (const char* name : {"VOXTRELLIS_DATA", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        test_env::set(name, folder);
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(temporary_folder(), ignored);
    });
}

std::vector<std::string> logged_lines() {
    std::vector<std::string> lines;
    std::ifstream file(log_file(), std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        // Everything up to and including the first "] " is dropped, so "[t] Download: x" becomes
        // "Download: x"; a line without it is kept whole.
        const auto stamp_end = line.find("] ");
        lines.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
    }
    return lines;
}

void clear_log() {
    std::error_code ignored;
    std::filesystem::remove(log_file(), ignored);
}

}  // namespace vox::test
