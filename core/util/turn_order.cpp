#include "core/util/turn_order.h"

namespace vox {

void TurnOrder::enter(uint64_t number) {
    std::lock_guard lock(mutex_);
    entered_.insert(number);
}

void TurnOrder::wait_turn(uint64_t number) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_.empty() || *entered_.begin() >= number; });
}

void TurnOrder::leave(uint64_t number) {
    {
        std::lock_guard lock(mutex_);
        if (entered_.erase(number) == 0) return;
    }
    changed_.notify_all();
}

}  // namespace vox
