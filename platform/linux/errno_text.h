#pragma once
#include <string>

namespace vox::platform {

// The system's message for an errno value followed by " (os error N)".
std::string errno_text(int code);

}  // namespace vox::platform
