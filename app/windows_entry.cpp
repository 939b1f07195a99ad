#include "app/platform_entry.h"
#include "platform/windows/install_backends.h"
#include "platform/windows/win32_desktop_host.h"
#include "platform/windows/win32_engine_library.h"
#include "platform/windows/win32_message_box.h"

namespace vox {

namespace {

// Without its pages the program has no window to say anything in; the log
// alone reaches nobody. Told unasked (a start at log-on), the box leaves the
// focus where the user works.
void tell_user(const std::string& text, bool asked) {
    platform::win32::show_warning_box(text, asked ? platform::win32::BoxFocus::take : platform::win32::BoxFocus::leave);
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
