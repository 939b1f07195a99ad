#pragma once
// How long a stop waits at most for the samples a source captured before it:
// what the stream says may still be on its way (its latency, the block being
// filled), plus a second that a loaded machine may add, but never more than a
// few seconds for a source that stalls.
#include <algorithm>
#include <chrono>

namespace vox {

constexpr std::chrono::microseconds capture_end_wait(std::chrono::microseconds on_its_way) {
    using namespace std::chrono_literals;
    return std::min<std::chrono::microseconds>(5s, on_its_way + 1s);
}

}  // namespace vox
