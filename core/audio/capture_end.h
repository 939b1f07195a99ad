#pragma once
// What the audio thread makes of a stream's account of its end: the frames
// to leave out at the front, and why a recording came out empty.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"

namespace vox {

// Drops the first `frames` mono samples (all of them, if there are fewer).
void drop_leading_frames(std::vector<float>& samples, uint64_t frames);

// A German text for a recording that came out empty although the source
// handed over frames; nothing when the source handed over none.
std::optional<std::string> empty_recording_fault(const platform::CaptureEnd& end, uint32_t rate);

}  // namespace vox
