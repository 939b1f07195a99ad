#pragma once
// What the executable takes from the system it runs on: the backends of the
// platform services and the desktop host.
#include "platform/desktop_host.h"

namespace vox {

// Whether what the program needs beside itself is there. When not, the user
// has been told what is missing, and the program ends at once.
bool platform_can_start();
void install_platform_backends();
platform::DesktopHost& platform_desktop_host();
// What must not outlive the process or vanish with it: children still
// running, and the clipboard content this program owns.
void finish_platform();

}  // namespace vox
