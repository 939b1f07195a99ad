#include "core/shell/overlay_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vox {
namespace {

TEST(OverlayPlacementTest, CentredAboveTheBottomOfThePrimaryMonitor) {
    struct Case {
        int32_t mx, my;
        uint32_t width, height;
        double scale;
        int32_t x, y;
    };
    const Case cases[] = {
        {0, 0, 1920, 1080, 1.0, 680, 840},          {0, 0, 2560, 1440, 1.25, 930, 1140},
        {0, 0, 3840, 2160, 1.5, 1500, 1800},        {0, 0, 1366, 768, 1.0, 403, 528},
        {0, 0, 1920, 1080, 4.0 / 3.0, 587, 760},    {0, 0, 501, 768, 1.0, -29, 528},
        {-1920, 200, 1920, 1080, 1.0, -1240, 1040},
    };
    for (const Case& c : cases) {
        const OverlayPosition at = overlay_position(c.mx, c.my, c.width, c.height, c.scale);
        EXPECT_EQ(at.x, c.x) << c.width << "x" << c.height << "@" << c.scale;
        EXPECT_EQ(at.y, c.y) << c.width << "x" << c.height << "@" << c.scale;
    }
}

TEST(OverlayPlacementTest, ToI32TruncatesClampsAndMapsNanToZero) {
    EXPECT_EQ(to_i32(746.6666), 746);
    EXPECT_EQ(to_i32(-2.9), -2);
    EXPECT_EQ(to_i32(1e12), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(to_i32(-1e12), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(to_i32(std::nan("")), 0);
}

}  // namespace
}  // namespace vox
