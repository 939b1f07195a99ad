#pragma once
// Scale factors of monitors and windows (96 dots per inch is 1.0). The calls
// are looked up at run time: older Windows 10 releases lack some of them.
#include <windows.h>

namespace vox::platform::win32 {

// Before the first window: positions and sizes in physical pixels on every
// monitor, so the overlay's computed place is where it lands.
void become_dpi_aware();

double monitor_scale(HMONITOR monitor);
double window_scale(HWND window);
HMONITOR primary_monitor_handle();

}  // namespace vox::platform::win32
