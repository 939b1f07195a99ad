/*
 * Tests the application setup: build_app_context gives a hidden main window and a transparent
 * overlay with fixed settings, and app_icon_image draws a mirror-symmetric RGBA icon. It also
 * tests that generate_context builds the context on a thread with an 8 MiB stack, through the
 * StackThreads service, and panics when that thread cannot be made. The last test installs a fake
 * service and removes it again at the end.
 */
#include "core/shell/app_config.h"

#include <gtest/gtest.h>

#include "core/util/panic.h"
#include "platform/fake/stack_thread_fake.h"
#include "platform/service.h"

namespace vox {
namespace {

TEST(AppConfigTest, TwoHiddenWindowsWithTheirSettings) {
    // Built without pages, since only the windows and product data are checked.
    platform::AppContext context = build_app_context({});
    // The main window is expected at index 0 and the overlay at index 1.
    ASSERT_EQ(context.windows.size(), 2u);
    const platform::WindowSpec& main = context.windows[0];
    const platform::WindowSpec& overlay = context.windows[1];
    EXPECT_EQ(context.product_name, "Voxtrellis");
    EXPECT_EQ(context.version, "0.2.0");

    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Voxtrellis");
    EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1040, 720));
    EXPECT_EQ(main.min_size, std::make_optional(std::make_pair(860, 600)));
    // Both windows start hidden. The page shows them later, so the test asserts visible is false
    // for each.
    EXPECT_TRUE(main.centered && main.resizable && main.focused && main.decorations && main.dark_theme);
    EXPECT_FALSE(main.visible || main.transparent || main.always_on_top || main.skip_taskbar);
    ASSERT_TRUE(main.background.has_value());
    EXPECT_EQ(main.background->red, 0x14);
    EXPECT_EQ(main.background->blue, 0x1B);

    EXPECT_EQ(overlay.label, "overlay");
    EXPECT_EQ(overlay.page, "overlay.html");
    EXPECT_EQ(overlay.title, "Voxtrellis Anzeige");
    EXPECT_EQ(std::make_pair(overlay.width, overlay.height), std::make_pair(560, 168));
    EXPECT_FALSE(overlay.min_size.has_value());
    EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.skip_taskbar);
    EXPECT_FALSE(overlay.visible || overlay.focused || overlay.resizable || overlay.decorations || overlay.shadow ||
                 overlay.centered || overlay.background.has_value());
}

TEST(AppConfigTest, IconIsSymmetricWithARedCentreBar) {
    const platform::RgbaImage icon = app_icon_image(64);
    // Four bytes per pixel, RGBA, row by row: 64 x 64 x 4 bytes.
    ASSERT_EQ(icon.pixels.size(), 64u * 64u * 4u);
    auto pixel = [&](uint32_t x, uint32_t y) {
        const std::size_t at = (std::size_t{y} * 64 + x) * 4;
        return std::vector<uint8_t>(icon.pixels.begin() + at, icon.pixels.begin() + at + 4);
    };
    // Alpha 0 in the corner pixel, outside the rounded outline.
    EXPECT_EQ(pixel(0, 0)[3], 0);  // rounded corner
    EXPECT_EQ(pixel(32, 32), (std::vector<uint8_t>{0xFF, 0x5B, 0x4F, 0xFF}));
    for (uint32_t y = 0; y < 64; ++y) {
        // Each pixel must equal its mirror across the vertical centre line, x against 63 - x.
        for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(pixel(x, y), pixel(63 - x, y)) << x << "," << y;
    }
}

TEST(AppConfigTest, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
    platform::FakeStackThreads threads;
    platform::install_service<platform::StackThreads>(&threads);
    const std::string_view page = "<html></html>";
    // The one page given comes back unchanged in context.pages, and the fake records the stack
    // size asked for.
    platform::AppContext context = generate_context({{"/index.html", page}});
    EXPECT_EQ(threads.last_stack_bytes, 8u * 1024 * 1024);
    ASSERT_EQ(context.pages.size(), 1u);
    EXPECT_EQ(context.pages[0].bytes, page);

    // With fail_with set, the fake refuses to start the thread, and generate_context must panic
    // instead of building the context some other way. The report carries the system's error text.
    threads.fail_with = "Resource temporarily unavailable (os error 11)";
    try {
        (void)generate_context({});
        ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
        EXPECT_NE(p.report().find("unable to create thread with 8MiB stack: Resource temporarily unavailable"),
                  std::string::npos);
    }
    // Removes the fake so that later tests do not use it.
    platform::install_service<platform::StackThreads>(nullptr);
}

}  // namespace
}  // namespace vox
