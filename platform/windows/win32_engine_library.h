#pragma once
// The engine library transcribe.dll, which the program loads at its first
// engine call rather than before it starts (so a missing file cannot end the
// start without a word). This loads it up front, from the same places that
// first call would look, and keeps it loaded.
namespace vox::platform::win32 {

// True when transcribe.dll is loaded. Otherwise the user has been shown in a
// message box why not and what to do, and the program should end.
bool load_engine_library();

}  // namespace vox::platform::win32
