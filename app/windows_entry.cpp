#include <windows.h>

#include "app/platform_entry.h"
#include "platform/windows/install_backends.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_desktop_host.h"
#include "platform/windows/win32_engine_library.h"

namespace vox {

namespace {

// Without its pages the program has no window to say anything in; the log
// alone reaches nobody.
void tell_user(const std::string& text) {
    MessageBoxW(nullptr, platform::wide_from_utf8(text).c_str(), L"Voxtrellis",
                MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

}  // namespace

bool platform_can_start() { return platform::win32::load_engine_library(); }

void install_platform_backends() { platform::install_windows_backends(); }

platform::DesktopHost& platform_desktop_host() {
    static platform::Win32DesktopHost host(platform::win32::WebviewLibrary::program_folder(), tell_user);
    return host;
}

// curl ends with the process through its job object, and what the clipboard
// holds stays there after we exit.
void finish_platform() {}

}  // namespace vox
