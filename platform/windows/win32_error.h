#pragma once
// Windows error codes as the program's error texts.
#include <windows.h>

#include <optional>
#include <string>

#include "core/util/result.h"

namespace vox::platform {

// The system's message for a code, if it has one.
std::optional<std::string> system_message(DWORD code);

// The system's message for the code followed by " (os error N)".
std::string win32_error_text(DWORD code);

// The calling thread's last error as an error result.
inline Error last_win32_error() { return err(win32_error_text(GetLastError())); }

}  // namespace vox::platform
