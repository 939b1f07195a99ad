#pragma once
// A wall clock that stands still until a test moves it.
#include <atomic>

#include "platform/clock.h"

namespace vox::platform {

class FakeClock final : public Clock {
public:
    explicit FakeClock(int64_t start_ms = 0) : now_ms_(start_ms) {}

    void set_ms(int64_t ms) { now_ms_.store(ms); }
    void advance_ms(int64_t ms) { now_ms_.fetch_add(ms); }
    int64_t unix_time_ms() override { return now_ms_.load(); }

private:
    std::atomic<int64_t> now_ms_;
};

}  // namespace vox::platform
