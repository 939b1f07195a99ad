#pragma once
// The bytes of a Windows icon file (.ico) holding the given images, each as a
// 32-bit bitmap with its alpha channel; the executable's icon group is made
// from it.
#include <cstdint>
#include <vector>

#include "platform/desktop.h"

namespace vox {

// The sizes of the application icon in the executable.
inline constexpr uint32_t app_icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

// Images wider or taller than 256 pixels or with invalid pixels are left out.
std::vector<uint8_t> icon_file_bytes(const std::vector<platform::RgbaImage>& images);

// The application icon at every size of app_icon_sizes.
std::vector<uint8_t> app_icon_file_bytes();

}  // namespace vox
