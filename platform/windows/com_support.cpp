#include "platform/windows/com_support.h"

#include <cstdio>

#include "platform/os_error.h"
#include "platform/windows/win32_error.h"

namespace vox::platform {

void join_com_apartment() { thread_local ComApartment apartment(COINIT_MULTITHREADED); }

// Most audio errors have no system message; their number names them.
std::string hresult_text(HRESULT result) {
    const auto code = static_cast<DWORD>(result);
    char number[32];
    std::snprintf(number, sizeof number, "HRESULT 0x%08lX", static_cast<unsigned long>(code));
    return os_error_text(system_message(code).value_or(number), static_cast<int32_t>(code));
}

}  // namespace vox::platform
