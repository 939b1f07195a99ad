#pragma once
// Written into the extra-information word of every input the program injects,
// so that its own keyboard hook passes that input on untouched.
#include <cstdint>

namespace vox {

inline constexpr uint32_t kInjectedMarker = 0x56584B31;  // "VXK1"

}  // namespace vox
