#pragma once
// Wall-clock readings through the installed platform clock (the standard
// system clock when none is installed).
#include <cstdint>

namespace vox {

// Milliseconds since 1970-01-01 UTC; 0 for a clock set before 1970.
uint64_t unix_millis_now();
// Whole seconds since 1970-01-01 UTC, the fraction dropped; 0 before 1970.
uint64_t unix_seconds_now();

}  // namespace vox
