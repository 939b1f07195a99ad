#pragma once
#include "platform/clock.h"

namespace vox::platform {

class Win32SystemClock final : public Clock {
public:
    int64_t unix_time_ms() override;
};

// FILETIME units (100 ns since 1601-01-01 UTC) as milliseconds since 1970,
// rounded down.
int64_t unix_ms_from_file_time(uint64_t file_time);

}  // namespace vox::platform
