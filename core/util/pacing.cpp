#include "core/util/pacing.h"

#include <thread>

namespace vox {

const Pacing& real_pacing() {
    static const Pacing pacing{[] { return std::chrono::steady_clock::now(); },
                               [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
    return pacing;
}

}  // namespace vox
