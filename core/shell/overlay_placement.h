#pragma once
// Where the overlay sits: centred at the bottom of the primary monitor, a
// fixed gap above its bottom edge, all lengths scaled to physical pixels.
#include <cstdint>

namespace vox {

inline constexpr int overlay_width = 560;
inline constexpr int overlay_height = 168;
inline constexpr int overlay_bottom_gap = 72;

struct OverlayPosition {
    int32_t x = 0;
    int32_t y = 0;
};

// Truncates toward zero and clamps to the 32-bit range; NaN gives 0.
int32_t to_i32(double value);

OverlayPosition overlay_position(int32_t monitor_x, int32_t monitor_y, uint32_t monitor_width, uint32_t monitor_height,
                                 double scale);

}  // namespace vox
