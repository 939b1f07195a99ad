#pragma once
// Starting the program at log-on.
#include "core/util/result.h"

namespace vox {

// Registers the running executable with "--hidden" to start at log-on, or
// removes that registration. A probe run leaves the registration alone.
// Errors are the system's message followed by " (os error N)".
Result<void> set_autostart(bool on);

}  // namespace vox
