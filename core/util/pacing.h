#pragma once
// The monotonic clock and the sleeps of timed loops, so that tests can drive
// them with a clock of their own.
#include <chrono>
#include <functional>

namespace vox {

struct Pacing {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The steady clock and real sleeps.
const Pacing& real_pacing();

}  // namespace vox
