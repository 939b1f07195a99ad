#pragma once
// A transparent window on an X screen that cannot show transparency (no
// compositing manager runs, or the window got no visual with an alpha
// channel) would draw its page's transparent background opaque. Such a window
// is cut to the parts its page shows: the page learns of
// window.__voxtrellisUmriss and tells through it where its parts are, and the
// window's shape follows them. Where the screen shows transparency the window
// keeps no shape at all.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>
#include <vector>

namespace vox::platform::gtk {

// One visible part of a page, in page pixels (the window's logical pixels).
struct OutlinePart {
    double x = 0, y = 0, width = 0, height = 0, radius = 0;
};

// One run of whole pixels in one row of the window.
struct PixelRun {
    int x = 0, y = 0, width = 0;
    bool operator==(const PixelRun&) const = default;
};

// The page's report: a JSON list of parts {x, y, width, height, radius}.
// Nothing when it is not such a list; parts without area are left out.
std::optional<std::vector<OutlinePart>> parse_outline(std::string_view json);

// The pixels of a window of this size that the parts cover, row by row from
// the top and left to right: a pixel belongs to a part when its centre lies
// inside the part's rounded rectangle.
std::vector<PixelRun> outline_pixels(const std::vector<OutlinePart>& parts, int width, int height);

// Installs the page hook in a transparent window's view and keeps the
// window's shape to the page's last report (none yet: nothing shows), also
// when a compositing manager starts or ends.
void follow_page_outline(GtkWidget* window, WebKitWebView* view);

}  // namespace vox::platform::gtk
