#include "app/platform_entry.h"
#include "platform/windows/install_backends.h"
#include "platform/windows/win32_desktop_host.h"
#include "platform/windows/win32_engine_library.h"

namespace vox {

bool platform_can_start() { return platform::win32::load_engine_library(); }

void install_platform_backends() { platform::install_windows_backends(); }

platform::DesktopHost& platform_desktop_host() {
    static platform::Win32DesktopHost host;
    return host;
}

// curl ends with the process through its job object, and what the clipboard
// holds stays there after we exit.
void finish_platform() {}

}  // namespace vox
