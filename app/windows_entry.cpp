#include <windows.h>
// windows.h first: the shell header depends on it.
#include <shellapi.h>

#include "app/platform_entry.h"
#include "platform/windows/install_backends.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_desktop_host.h"

namespace vox {

void install_platform_backends() { platform::install_windows_backends(); }

// The C runtime's arguments are in the ANSI code page; the wide command line
// keeps every character.
std::vector<std::string> command_line_args(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(platform::utf8_from_wide(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    return args;
}

platform::DesktopHost& platform_desktop_host() {
    static platform::Win32DesktopHost host;
    return host;
}

}  // namespace vox
