/*
 * Scales the overlay's fixed size and bottom gap to physical pixels, then finds the top-left
 * corner that centres the overlay horizontally on a monitor and leaves the gap under it. to_i32
 * turns each scaled length into a clamped integer before the sums.
 */
#include "core/shell/overlay_placement.h"

#include <cmath>
#include <limits>

namespace vox {

// NaN is caught first because it compares false with both bounds and would otherwise reach the
// cast.
int32_t to_i32(double value) {
    if (std::isnan(value)) return 0;
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    if (value <= low) return std::numeric_limits<int32_t>::min();
    if (value >= high) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::trunc(value));
}

// The sums wrap like 32-bit machine arithmetic instead of overflowing.
static int32_t wrap_add(int32_t a, int64_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a + b)); }

OverlayPosition overlay_position(int32_t monitor_x, int32_t monitor_y, uint32_t monitor_width, uint32_t monitor_height,
                                 double scale) {
    const int32_t width = to_i32(overlay_width * scale);
    const int32_t height = to_i32(overlay_height * scale);
    const int32_t gap = to_i32(overlay_bottom_gap * scale);
    // At scale 1.5 the overlay is 840 by 252 with a gap of 108, so on a 1920 by 1080 monitor spare
    // is 1080 (x is monitor_x plus 540) and above is 720.
    const int64_t spare = static_cast<int64_t>(static_cast<int32_t>(monitor_width)) - width;
    const int64_t above = static_cast<int64_t>(static_cast<int32_t>(monitor_height)) - (int64_t{gap} + height);
    return {wrap_add(monitor_x, spare / 2), wrap_add(monitor_y, above)};
}

}  // namespace vox
