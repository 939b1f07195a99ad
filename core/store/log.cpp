#include "core/store/log.h"

#include <fstream>
#include <string>
#include <system_error>

#include "core/store/data_dir.h"
#include "core/store/wall_clock.h"

namespace vox {

namespace {

void drop_if_oversized(const std::filesystem::path& path) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kLogSizeLimit) std::filesystem::remove(path, ec);
}

}  // namespace

void append_log(std::string_view message) {
    std::filesystem::path path = data_dir() / "voxtrellis.log";
    drop_if_oversized(path);
    // One write per line, so that lines of concurrent callers cannot mix.
    std::string line = "[";
    line.append(std::to_string(unix_seconds_now())).append("] ").append(message);
    line.push_back('\n');
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file) return;
    file.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace vox
