#pragma once
// Remembers every sound instead of playing it.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sound_player.h"

namespace vox::platform {

class FakeSoundPlayer : public SoundPlayer {
public:
    void play_wav_async(std::span<const uint8_t> wav) override;

    // Each played WAV, in the order of the calls.
    std::vector<std::vector<uint8_t>> played() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> played_;
};

}  // namespace vox::platform
