#pragma once
// What the executable takes from the system it runs on: the backends of the
// platform services, the command line as UTF-8 and the desktop host.
#include <string>
#include <vector>

#include "platform/desktop_host.h"

namespace vox {

void install_platform_backends();
std::vector<std::string> command_line_args(int argc, char** argv);
platform::DesktopHost& platform_desktop_host();

}  // namespace vox
