/*
 * Builds the desktop host's application context from fixed specs for the main and overlay windows,
 * the identity strings and a 64-pixel icon drawn pixel by pixel. generate_context runs the build
 * on its own thread with an 8 MiB stack and waits for it. When the build yields no context, the
 * process ends.
 */
#include "core/shell/app_config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/util/panic.h"
#include "platform/service.h"
#include "platform/stack_thread.h"

namespace vox {

using platform::WindowSpec;

WindowSpec main_window_spec() {
    WindowSpec spec;
    spec.label = "main";
    spec.page = "index.html";
    spec.title = "Voxtrellis";
    spec.width = 1040;
    spec.height = 720;
    spec.min_size = std::make_pair(860, 600);
    spec.centered = true;
    spec.resizable = true;
    spec.focused = true;
    spec.dark_theme = true;
    spec.background = platform::Rgba{0x14, 0x16, 0x1B, 0xFF};
    return spec;
}

WindowSpec overlay_window_spec() {
    WindowSpec spec;
    spec.label = "overlay";
    spec.page = "overlay.html";
    spec.title = "Voxtrellis Anzeige";
    spec.width = 560;
    spec.height = 168;
    spec.resizable = false;
    spec.focused = false;
    spec.transparent = true;
    spec.decorations = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.shadow = false;
    return spec;
}

namespace {

// Clamping the point into the rectangle shrunk by radius finds the nearest corner-circle centre,
// and a point within radius of it is inside. Example: for a square 0..64 with radius 12.8, the
// point (0.5, 0.5) clamps to (12.8, 12.8), about 17.4 away, so it is outside.
bool inside_rounded(double x, double y, double left, double top, double right, double bottom, double radius) {
    if (x < left || x > right || y < top || y > bottom) return false;
    const double cx = std::clamp(x, left + radius, right - radius);
    const double cy = std::clamp(y, top + radius, bottom - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

void put(platform::RgbaImage& image, uint32_t x, uint32_t y, platform::Rgba colour) {
    // Four bytes per pixel in row order; x and y must lie inside the image.
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    image.pixels[at] = colour.red;
    image.pixels[at + 1] = colour.green;
    image.pixels[at + 2] = colour.blue;
    image.pixels[at + 3] = colour.alpha;
}

}  // namespace

platform::RgbaImage app_icon_image(uint32_t size) {
    // Pixels start all zero, so anything outside the rounded square stays fully transparent.
    platform::RgbaImage image{size, size, std::vector<uint8_t>(std::size_t{size} * size * 4, 0)};
    const double s = size;
    constexpr double heights[9] = {0.16, 0.28, 0.40, 0.52, 0.66, 0.52, 0.40, 0.28, 0.16};
    // For size 64: step is 5.44, bar is 3.2 and the first centre is 10.24, so the nine centres sit
    // symmetrically around 32.
    const double step = s * 0.085, bar = s * 0.05, first = s / 2 - 4 * step;
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            // Sampling at pixel centres keeps the shape symmetric.
            const double px = x + 0.5, py = y + 0.5;
            if (!inside_rounded(px, py, 0, 0, s, s, s * 0.2)) continue;
            platform::Rgba colour{0x14, 0x16, 0x1B, 0xFF};
            for (int i = 0; i < 9; ++i) {
                // Each bar is a rounded rectangle centred vertically. At size 64, bar 4 with
                // height 0.66 spans y from 10.88 to 53.12.
                const double centre = first + i * step, half = heights[i] * s / 2;
                if (inside_rounded(px, py, centre - bar / 2, s / 2 - half, centre + bar / 2, s / 2 + half, bar / 2)) {
                    colour = i == 4 ? platform::Rgba{0xFF, 0x5B, 0x4F, 0xFF} : platform::Rgba{0xF2, 0xB2, 0x4C, 0xFF};
                }
            }
            put(image, x, y, colour);
        }
    }
    return image;
}

platform::AppContext build_app_context(std::vector<platform::EmbeddedPage> pages) {
    platform::AppContext context;
    context.product_name = product_name;
    context.version = app_version;
    context.identifier = app_identifier;
    context.windows = {main_window_spec(), overlay_window_spec()};
    context.pages = std::move(pages);
    context.icon = app_icon_image(64);
    return context;
}

platform::AppContext generate_context(std::vector<platform::EmbeddedPage> pages) {
    std::optional<platform::AppContext> context;
    auto started = platform::service<platform::StackThreads>().run_and_join(
        8 * 1024 * 1024, "app-context", [&] { run_guarded([&] { context = build_app_context(std::move(pages)); }); });
    if (!started) panic("unable to create thread with 8MiB stack: " + started.error());
    if (!context) {
        std::fputs("the generated application configuration panicked during its creation\n", stderr);
        // std::_Exit runs no exit handlers and flushes nothing, so all output streams are flushed
        // by hand first.
        std::fflush(nullptr);
        std::_Exit(101);
    }
    return std::move(*context);
}

}  // namespace vox
