#include "platform/windows/win32_sound_player.h"

#include <windows.h>
// windows.h first: the multimedia header depends on it.
#include <mmsystem.h>

namespace vox::platform {

// A new sound cuts one still playing short; SND_NODEFAULT keeps the system's
// default sound from standing in for a WAV it cannot play.
void Win32SoundPlayer::play_wav_async(std::span<const uint8_t> wav) {
    if (wav.empty()) return;
    (void)PlaySoundW(reinterpret_cast<const wchar_t*>(wav.data()), nullptr, SND_MEMORY | SND_NODEFAULT | SND_ASYNC);
}

}  // namespace vox::platform
