#include "core/app/tray_icon.h"

#include <array>
#include <cstdint>

namespace vox {

namespace {

constexpr uint32_t icon_size = 32;
constexpr uint32_t bar_width = 4;

struct Bar {
    uint32_t first_column;
    uint32_t height;
};

constexpr std::array<Bar, 5> bars{{{2, 10}, {8, 18}, {14, 28}, {20, 18}, {26, 10}}};

struct Rgb {
    uint8_t red, green, blue;
};

Rgb kind_colour(TrayIconKind kind) {
    switch (kind) {
        case TrayIconKind::Recording:
            return {255, 91, 79};
        case TrayIconKind::Busy:
            return {242, 178, 76};
        case TrayIconKind::Idle:
            break;
    }
    return {232, 230, 225};
}

void paint_pixel(platform::RgbaImage& image, uint32_t column, uint32_t row, Rgb colour) {
    const size_t at = (static_cast<size_t>(row) * image.width + column) * 4;
    image.pixels[at] = colour.red;
    image.pixels[at + 1] = colour.green;
    image.pixels[at + 2] = colour.blue;
    image.pixels[at + 3] = 255;
}

}  // namespace

platform::RgbaImage tray_icon_image(TrayIconKind kind) {
    platform::RgbaImage image{icon_size, icon_size, std::vector<uint8_t>(icon_size * icon_size * 4, 0)};
    const Rgb colour = kind_colour(kind);
    for (const Bar& bar : bars) {
        const uint32_t top = (icon_size - bar.height) / 2;
        for (uint32_t row = top; row < top + bar.height; ++row) {
            for (uint32_t column = bar.first_column; column < bar.first_column + bar_width; ++column) {
                paint_pixel(image, column, row, colour);
            }
        }
    }
    return image;
}

}  // namespace vox
