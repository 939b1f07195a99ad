#pragma once
// Plays signals through the PulseAudio server of the session (or the one
// named by PULSE_SERVER), each on a short-lived thread of its own.
#include "platform/sound_player.h"

namespace vox::platform {

class PulseSoundPlayer : public SoundPlayer {
public:
    // Only 16-bit PCM is played; anything else is silently skipped.
    void play_wav_async(std::span<const uint8_t> wav) override;
};

}  // namespace vox::platform
