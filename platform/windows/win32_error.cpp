#include "platform/windows/win32_error.h"

#include "platform/os_error.h"
#include "platform/windows/wide_text.h"

namespace vox::platform {

std::optional<std::string> system_message(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::optional<std::string> text;
    if (length > 0) text = utf8_from_wide(std::wstring_view(message, length));
    if (message) LocalFree(message);
    return text;
}

// The code as a signed 32-bit number, as the system's own tools print it.
std::string win32_error_text(DWORD code) {
    return os_error_text(system_message(code).value_or("Unknown error"), static_cast<int32_t>(code));
}

}  // namespace vox::platform
