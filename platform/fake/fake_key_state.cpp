#include "platform/fake/fake_key_state.h"

namespace vox::platform {

bool FakeKeyState::is_down(uint32_t vk) {
    ++queries_;
    std::lock_guard lock(mutex_);
    switch (vk) {
        case 0x10:
            return down_.contains(0xA0) || down_.contains(0xA1) || down_.contains(0x10);
        case 0x11:
            return down_.contains(0xA2) || down_.contains(0xA3) || down_.contains(0x11);
        case 0x12:
            return down_.contains(0xA4) || down_.contains(0xA5) || down_.contains(0x12);
        default:
            return down_.contains(vk);
    }
}

void FakeKeyState::set_down(uint32_t vk, bool down) {
    std::lock_guard lock(mutex_);
    if (down) {
        down_.insert(vk);
    } else {
        down_.erase(vk);
    }
}

}  // namespace vox::platform
