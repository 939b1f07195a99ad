#include "platform/linux/errno_text.h"

#include <cstring>

#include "platform/os_error.h"

namespace vox::platform {

std::string errno_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns the message, which need not be in buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return os_error_text(message, code);
}

}  // namespace vox::platform
