#include "platform/fake/fake_sound_player.h"

namespace vox::platform {

void FakeSoundPlayer::play_wav_async(std::span<const uint8_t> wav) {
    std::lock_guard lock(mutex_);
    played_.emplace_back(wav.begin(), wav.end());
}

std::vector<std::vector<uint8_t>> FakeSoundPlayer::played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

}  // namespace vox::platform
