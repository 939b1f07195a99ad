#pragma once
#include "platform/clock.h"

namespace vox::platform {

class SystemClock final : public Clock {
public:
    int64_t unix_time_ms() override;
};

}  // namespace vox::platform
