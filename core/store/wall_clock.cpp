#include "core/store/wall_clock.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/service.h"

namespace vox {

namespace {

int64_t signed_unix_ms() {
    if (platform::has_service<platform::Clock>()) return platform::service<platform::Clock>().unix_time_ms();
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace

uint64_t unix_millis_now() {
    int64_t ms = signed_unix_ms();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

uint64_t unix_seconds_now() { return unix_millis_now() / 1000; }

}  // namespace vox
