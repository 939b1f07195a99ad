#include "platform/linux/desktop_outline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/linux/desktop_page_scheme.h"

namespace vox::platform::gtk {

namespace {

constexpr const char* handler_name = "voxtrellisUmriss";
constexpr const char* parts_key = "voxtrellis-outline";

// A page has a few parts; a longer list is no outline of ours.
constexpr std::size_t most_parts = 16;

constexpr const char* hook_script = R"JS((function () {
  'use strict';
  const kanal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.voxtrellisUmriss;
  if (!kanal || window.__voxtrellisUmriss) return;
  Object.defineProperty(window, '__voxtrellisUmriss', {
    value: function (teile) { kanal.postMessage(JSON.stringify(teile)); }
  });
})();)JS";

// True when the window's transparent pixels let the screen below show.
bool shows_transparency(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    return rgba != nullptr && gdk_screen_is_composited(screen) && gtk_widget_get_visual(window) == rgba;
}

void apply_outline(GtkWidget* window) {
    if (shows_transparency(window)) {
        gtk_widget_shape_combine_region(window, nullptr);
        return;
    }
    const auto* parts = static_cast<const std::vector<OutlinePart>*>(g_object_get_data(G_OBJECT(window), parts_key));
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    cairo_region_t* region = cairo_region_create();
    if (parts != nullptr) {
        for (const PixelRun& run : outline_pixels(*parts, width, height)) {
            const cairo_rectangle_int_t row{run.x, run.y, run.width, 1};
            cairo_region_union_rectangle(region, &row);
        }
    }
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
}

void on_outline(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    GtkWidget* window = GTK_WIDGET(data);
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
    if (!WEBKIT_IS_WEB_VIEW(view) || !is_own_page(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view)))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    auto parts = parse_outline(text);
    g_free(text);
    if (!parts) return;
    auto* kept = static_cast<std::vector<OutlinePart>*>(g_object_get_data(G_OBJECT(window), parts_key));
    *kept = std::move(*parts);
    apply_outline(window);
}

void on_composited_changed(GtkWidget* window, GdkScreen*) { apply_outline(window); }

void merge_into(std::vector<std::pair<int, int>>& spans, std::vector<PixelRun>& runs, int y) {
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i < spans.size();) {
        int from = spans[i].first, to = spans[i].second;
        for (++i; i < spans.size() && spans[i].first <= to; ++i) to = std::max(to, spans[i].second);
        runs.push_back(PixelRun{from, y, to - from});
    }
}

}  // namespace

std::optional<std::vector<OutlinePart>> parse_outline(std::string_view json) {
    const nlohmann::json list = nlohmann::json::parse(json, nullptr, false);
    if (!list.is_array() || list.size() > most_parts) return std::nullopt;
    std::vector<OutlinePart> parts;
    for (const nlohmann::json& item : list) {
        if (!item.is_object()) return std::nullopt;
        double values[5];
        const char* keys[5] = {"x", "y", "width", "height", "radius"};
        for (int k = 0; k < 5; ++k) {
            auto found = item.find(keys[k]);
            if (found == item.end() || !found->is_number() || !std::isfinite(found->get<double>())) return std::nullopt;
            values[k] = found->get<double>();
        }
        const OutlinePart part{values[0], values[1], values[2], values[3], std::max(0.0, values[4])};
        if (part.width > 0 && part.height > 0) parts.push_back(part);
    }
    return parts;
}

std::vector<PixelRun> outline_pixels(const std::vector<OutlinePart>& parts, int width, int height) {
    std::map<int, std::vector<std::pair<int, int>>> rows;  // y -> [from, to) spans
    for (const OutlinePart& part : parts) {
        const double bottom = part.y + part.height;
        const double r = std::min({part.radius, part.width / 2, part.height / 2});
        const int first = std::max(0, static_cast<int>(std::floor(part.y)));
        const int last = std::min(height, static_cast<int>(std::ceil(bottom)));
        for (int y = first; y < last; ++y) {
            const double centre = y + 0.5;
            if (centre < part.y || centre > bottom) continue;
            // How far into a corner's quarter circle this row lies.
            double into = 0;
            if (centre < part.y + r) into = part.y + r - centre;
            if (centre > bottom - r) into = centre - (bottom - r);
            const double inset = r - std::sqrt(std::max(0.0, r * r - into * into));
            const int from = std::max(0, static_cast<int>(std::ceil(part.x + inset - 0.5)));
            const int to = std::min(width, static_cast<int>(std::floor(part.x + part.width - inset - 0.5)) + 1);
            if (from < to) rows[y].emplace_back(from, to);
        }
    }
    std::vector<PixelRun> runs;
    for (auto& [y, spans] : rows) merge_into(spans, runs, y);
    return runs;
}

void follow_page_outline(GtkWidget* window, WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(window), parts_key, new std::vector<OutlinePart>(),
                           [](gpointer parts) { delete static_cast<std::vector<OutlinePart>*>(parts); });
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new(hook_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Both handlers go with the window, whichever of the three goes first.
    g_signal_connect_object(content, (std::string("script-message-received::") + handler_name).c_str(),
                            G_CALLBACK(on_outline), window, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler(content, handler_name);
    g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(on_composited_changed),
                            window, G_CONNECT_SWAPPED);
    apply_outline(window);
}

}  // namespace vox::platform::gtk
