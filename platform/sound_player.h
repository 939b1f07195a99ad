#pragma once
// Plays a short signal held in memory as a complete WAV file, without
// waiting for it to finish and without reporting failures: a missing sound
// must never hold up or break a dictation.
#include <cstdint>
#include <span>

namespace vox::platform {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    // Returns at once. The bytes are read while the sound plays, so they must
    // stay valid until the process ends.
    virtual void play_wav_async(std::span<const uint8_t> wav) = 0;
};

}  // namespace vox::platform
