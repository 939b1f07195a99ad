#pragma once
// The Windows backends of every OS service but the desktop host.

namespace vox::platform {

// Installs them for the rest of the process; call once, before start-up.
void install_windows_backends();

}  // namespace vox::platform
