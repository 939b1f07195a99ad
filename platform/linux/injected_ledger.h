#pragma once
// X11 input carries no extra-information word, so the injector notes what it
// sends here and the key hook claims each note when the same key event comes
// back from the XTest device. Input that other programs send through XTest
// (a test driver, a remote-control tool) finds no note and counts as the
// user's.
#include <cstdint>
#include <optional>

namespace vox::platform {

void note_injected(unsigned keycode, bool down, uint64_t extra_info);

// The word noted for this event, once; nothing when it was not ours.
std::optional<uint64_t> claim_injected(unsigned keycode, bool down);

}  // namespace vox::platform
