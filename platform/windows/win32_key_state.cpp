#include "platform/windows/win32_key_state.h"

#include <windows.h>

namespace vox::platform {

// The most significant bit of the result is set while the key is down.
bool Win32KeyState::is_down(uint32_t vk) { return GetAsyncKeyState(static_cast<int>(vk)) < 0; }

}  // namespace vox::platform
