#pragma once
// The wall clock: time stamps of log lines and ids of history entries.
#include <cstdint>

namespace vox::platform {

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since 1970-01-01 00:00:00 UTC, negative before it.
    virtual int64_t unix_time_ms() = 0;
};

}  // namespace vox::platform
