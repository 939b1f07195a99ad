#pragma once
// Icons drawn by the core (RGBA rows from the top) as Win32 icons.
#include <windows.h>

#include "platform/desktop.h"

namespace vox::platform::win32 {

// Null for an image without valid pixels or when the system refuses; the
// caller destroys the icon with DestroyIcon.
HICON icon_from_image(const RgbaImage& image);

}  // namespace vox::platform::win32
