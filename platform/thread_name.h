#pragma once
// The calling thread's name as the system's tools (debuggers, process
// viewers) show it.
#include <string>

namespace vox::platform {

// Best effort: systems without thread names, or with shorter ones, keep the
// name unchanged or cut.
void name_current_thread(const std::string& name);

}  // namespace vox::platform
