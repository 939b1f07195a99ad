#include "core/app/tray_icon.h"

#include <gtest/gtest.h>

#include <array>

namespace vox {
namespace {

using Pixel = std::array<uint8_t, 4>;

Pixel pixel_at(const platform::RgbaImage& image, uint32_t column, uint32_t row) {
    const size_t at = (static_cast<size_t>(row) * image.width + column) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

TEST(TrayIconImage, EveryKindHasItsColourOnTheBarsAndNothingElse) {
    struct Case {
        TrayIconKind kind;
        Pixel bar;
    };
    const Case cases[] = {{TrayIconKind::Idle, {232, 230, 225, 255}},
                          {TrayIconKind::Recording, {255, 91, 79, 255}},
                          {TrayIconKind::Busy, {242, 178, 76, 255}}};
    // Columns of each bar and the rows it covers.
    struct Bar {
        uint32_t first_column, top, bottom;
    };
    const Bar bars[] = {{2, 11, 20}, {8, 7, 24}, {14, 2, 29}, {20, 7, 24}, {26, 11, 20}};
    for (const Case& c : cases) {
        const platform::RgbaImage image = tray_icon_image(c.kind);
        ASSERT_EQ(image.width, 32u);
        ASSERT_EQ(image.height, 32u);
        ASSERT_EQ(image.pixels.size(), 4096u);
        for (uint32_t row = 0; row < 32; ++row) {
            for (uint32_t column = 0; column < 32; ++column) {
                bool on_bar = false;
                for (const Bar& bar : bars) {
                    on_bar |= column >= bar.first_column && column < bar.first_column + 4 && row >= bar.top &&
                              row <= bar.bottom;
                }
                const Pixel expected = on_bar ? c.bar : Pixel{0, 0, 0, 0};
                ASSERT_EQ(pixel_at(image, column, row), expected) << "column " << column << " row " << row;
            }
        }
    }
}

TEST(TrayIconImage, BusyCentreAndBlankEdges) {
    const platform::RgbaImage image = tray_icon_image(TrayIconKind::Busy);
    EXPECT_EQ(pixel_at(image, 15, 15), (Pixel{242, 178, 76, 255}));
    EXPECT_EQ(pixel_at(image, 15, 1), (Pixel{0, 0, 0, 0}));
    for (uint32_t column : {0u, 1u, 6u, 7u, 30u, 31u}) {
        for (uint32_t row = 0; row < 32; ++row) EXPECT_EQ(pixel_at(image, column, row), (Pixel{0, 0, 0, 0}));
    }
}

}  // namespace
}  // namespace vox
