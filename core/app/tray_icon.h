#pragma once
// The tray bitmap is drawn in code: five vertical bars like a level meter, in
// the colour of the program's state. No image file is shipped.
#include "platform/desktop.h"

namespace vox {

enum class TrayIconKind { Idle, Recording, Busy };

// 32 by 32 pixels, RGBA, rows from the top.
platform::RgbaImage tray_icon_image(TrayIconKind kind);

}  // namespace vox
