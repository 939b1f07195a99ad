#include "tests/keys/log_capture.h"

#include <mutex>

#include "core/store/log.h"

namespace vox {

namespace {
std::mutex log_mutex;
std::vector<std::string> lines;
}  // namespace

void append_log(std::string_view message) {
    std::lock_guard lock(log_mutex);
    lines.emplace_back(message);
}

namespace test {

std::vector<std::string> logged_lines() {
    std::lock_guard lock(log_mutex);
    return lines;
}

void clear_log() {
    std::lock_guard lock(log_mutex);
    lines.clear();
}

}  // namespace test
}  // namespace vox
