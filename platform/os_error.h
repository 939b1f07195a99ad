#pragma once
// The one form of an operating-system error passed on as text.
#include <string>
#include <string_view>

namespace vox::platform {

// "<message> (os error <code>)", the message without trailing blanks or line
// breaks (system messages often end with them).
inline std::string os_error_text(std::string_view message, long code) {
    while (!message.empty() &&
           (message.back() == ' ' || message.back() == '\t' || message.back() == '\n' || message.back() == '\r'))
        message.remove_suffix(1);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vox::platform
