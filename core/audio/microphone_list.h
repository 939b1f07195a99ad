#pragma once
#include <string>
#include <vector>

namespace vox {

// The names of the input devices, sorted by their bytes, each once; empty
// when the devices cannot be enumerated.
std::vector<std::string> list_microphones();

}  // namespace vox
