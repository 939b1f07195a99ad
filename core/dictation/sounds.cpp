#include "core/dictation/sounds.h"

#include <array>

#include "core/dictation/tone_wav.h"
#include "platform/service.h"
#include "platform/sound_player.h"

namespace vox {

namespace {
constexpr std::array<float, 2> rising{587.3f, 880.0f};
constexpr std::array<float, 2> falling{880.0f, 587.3f};
}  // namespace

const std::vector<uint8_t>& start_sound_wav() {
    static const std::vector<uint8_t> wav = build_tone_wav(rising);
    return wav;
}

const std::vector<uint8_t>& stop_sound_wav() {
    static const std::vector<uint8_t> wav = build_tone_wav(falling);
    return wav;
}

void play_start_sound() { platform::service<platform::SoundPlayer>().play_wav_async(start_sound_wav()); }

void play_stop_sound() { platform::service<platform::SoundPlayer>().play_wav_async(stop_sound_wav()); }

}  // namespace vox
