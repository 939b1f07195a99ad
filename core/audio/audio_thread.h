#pragma once
#include "core/audio/audio_handle.h"
#include "core/util/channel.h"

namespace vox {

// Serves the requests one at a time until every handle is gone, then
// releases the capture that may still run.
void audio_thread(Receiver<AudioRequest> requests, LevelCell level);

}  // namespace vox
