#pragma once
// Plays signals with the system's own player, straight from memory.
#include "platform/sound_player.h"

namespace vox::platform {

class Win32SoundPlayer : public SoundPlayer {
public:
    void play_wav_async(std::span<const uint8_t> wav) override;
};

}  // namespace vox::platform
