#pragma once
// The rising start and falling stop signal of a recording.
#include <cstdint>
#include <vector>

namespace vox {

// Built on first use and kept for the whole run: the player reads them while
// it plays.
const std::vector<uint8_t>& start_sound_wav();
const std::vector<uint8_t>& stop_sound_wav();

// Both return at once; the sound plays on through the installed player.
void play_start_sound();
void play_stop_sound();

}  // namespace vox
