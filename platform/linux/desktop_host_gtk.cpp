#include "platform/linux/desktop_host_gtk.h"

#include <glib-unix.h>

#include <csignal>

#include "core/util/panic.h"
#include "platform/linux/desktop_bridge.h"
#include "platform/linux/desktop_gl.h"
#include "platform/linux/desktop_main_loop.h"
#include "platform/linux/desktop_outline.h"
#include "platform/linux/desktop_page_scheme.h"
#include "platform/linux/desktop_single_instance.h"

namespace vox::platform {

using gtk::call_from_main;
using gtk::run_on_main;

namespace {

struct WindowLink {
    GtkDesktopHost* host;
    std::string label;
    std::function<bool(const std::string&)>* close_requested;
};

// The core reaches its windows by label for as long as the program runs, so
// a close request (a window manager's close button, on the overlay too)
// never destroys one: the core hides "main" itself and leaves the others be.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    call_from_main([&] {
        if (*link->close_requested) (*link->close_requested)(link->label);
    });
    return TRUE;
}

void make_transparent(GtkWidget* window, WebKitWebView* view) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual != nullptr && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
}

void apply_window_settings(GtkWidget* widget, const WindowSpec& spec) {
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    if (!spec.resizable) gtk_widget_set_size_request(widget, spec.width, spec.height);
    gtk_window_set_resizable(window, spec.resizable);
    if (spec.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = spec.min_size->first;
        geometry.min_height = spec.min_size->second;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_focus_on_map(window, spec.focused);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
}

// The pages are panels of text and a level meter, which the processor draws
// just as well; drawn without the graphics card, the web process holds no GL
// contexts and no layer textures.
WebKitSettings* new_page_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    return settings;
}

// A view made related to another runs its page in the other's web process,
// so the windows share one process instead of starting one each. The
// settings go with it; the scripts and message handlers stay the view's own.
WebKitWebView* new_view(const WindowSpec& spec, WebKitWebView* related) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitWebView* view = nullptr;
    if (related != nullptr) {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                            webkit_web_view_get_settings(related), "user-content-manager", content,
                                            nullptr));
    } else {
        WebKitSettings* settings = new_page_settings();
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                            "settings", settings, "user-content-manager", content, nullptr));
        g_object_unref(settings);
    }
    g_object_unref(content);
    if (spec.background) {
        const GdkRGBA colour{spec.background->red / 255.0, spec.background->green / 255.0,
                             spec.background->blue / 255.0, spec.background->alpha / 255.0};
        webkit_web_view_set_background_color(view, &colour);
    }
    return view;
}

void use_as_window_icon(const RgbaImage& icon) {
    if (icon.width == 0 || icon.pixels.size() != std::size_t{icon.width} * icon.height * 4) return;
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

// Drawn without the graphics card, a page that shares its web process with
// another has been seen to leave its shown window blank until the next input
// event; one more draw once the page has loaded brings it up.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) gtk_widget_queue_draw(GTK_WIDGET(view));
}

gboolean on_terminate(gpointer data) {
    // A polite end from the session (logout, kill): an exit without a code.
    static_cast<GtkDesktopHost*>(data)->request_exit_without_code();
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool GtkDesktopHost::claim_single_instance(
    const std::vector<std::string>& args,
    std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance) {
    return gtk::claim_single_instance(args, std::move(on_second_instance));
}

Result<void> GtkDesktopHost::build(const AppContext& context, HostHandlers handlers) {
    // Placing the overlay, keeping it above and letting clicks through all
    // need X11; under Wayland the windows go through XWayland.
    gdk_set_allowed_backends("x11");
    const bool opened = gtk_init_check(nullptr, nullptr);
    gtk::restore_gl_environment();
    if (!opened) return err("cannot open the display");
    context_ = context;
    handlers_ = std::move(handlers);
    gtk::register_page_scheme(webkit_web_context_get_default(), &context_.pages);
    // Two pages that never navigate: no page cache, the smallest memory cache.
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    use_as_window_icon(context_.icon);
    for (const WindowSpec& spec : context_.windows) {
        if (spec.dark_theme)
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
    g_unix_signal_add(SIGTERM, on_terminate, this);
    g_unix_signal_add(SIGINT, on_terminate, this);
    return {};
}

Result<GtkDesktopHost::Window> GtkDesktopHost::create_window(const WindowSpec& spec, WebKitWebView* related) {
    Window made;
    made.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (made.window == nullptr) return err("window " + spec.label + " cannot be created");
    apply_window_settings(made.window, spec);
    made.view = new_view(spec, related);
    if (spec.transparent) {
        make_transparent(made.window, made.view);
        gtk::follow_page_outline(made.window, made.view);
    }
    gtk::attach_bridge(made.view, [this](CommandCall call) {
        if (handlers_.invoke) handlers_.invoke(std::move(call));
    });
    gtk_container_add(GTK_CONTAINER(made.window), GTK_WIDGET(made.view));
    gtk_widget_show(GTK_WIDGET(made.view));
    g_signal_connect_data(
        made.window, "delete-event", G_CALLBACK(on_delete),
        new WindowLink{this, spec.label, &handlers_.close_requested},
        [](gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); }, GConnectFlags{});
    // Destroyed all the same (by another client), its pointers must go.
    g_signal_connect_data(
        made.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* link = static_cast<WindowLink*>(data);
            link->host->forget_window(link->label);
        }),
        new WindowLink{this, spec.label, &handlers_.close_requested},
        [](gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); }, GConnectFlags{});
    gtk_widget_realize(made.window);
    g_signal_connect(made.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    webkit_web_view_load_uri(made.view, gtk::page_uri(spec.page).c_str());
    if (spec.visible) gtk_widget_show(made.window);
    return made;
}

int GtkDesktopHost::run() {
    run_on_main([this] {
        WebKitWebView* first = nullptr;
        for (const WindowSpec& spec : context_.windows) {
            auto made = create_window(spec, first);
            if (!made) panic("Failed to setup app: " + made.error());
            windows_[spec.label] = *made;
            if (first == nullptr) first = made->view;
        }
        if (!handlers_.setup) return;
        auto ready = handlers_.setup();
        if (!ready) panic("Failed to setup app: " + ready.error());
    });
    gtk_main();
    if (handlers_.run_event) call_from_main([&] { handlers_.run_event({RunEvent::Kind::exit, exit_code_}); });
    return exit_code_;
}

void GtkDesktopHost::request_exit(int code) {
    run_on_main([this, code] { exit_with(code); });
}

void GtkDesktopHost::request_exit_without_code() {
    run_on_main([this] { exit_with(std::nullopt); });
}

void GtkDesktopHost::exit_with(std::optional<int> code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code.value_or(0);
    if (handlers_.run_event) handlers_.run_event({RunEvent::Kind::exit_requested, code});
    gtk_main_quit();
}

void GtkDesktopHost::emit(const std::string& event, const std::string& payload_json) {
    run_on_main([this, event, payload_json] {
        for (auto& [label, window] : windows_) gtk::deliver_event(window.view, event, payload_json);
    });
}

bool GtkDesktopHost::has_tray_icon(const std::string& id) {
    std::lock_guard lock(tray_id_mutex_);
    return tray_built_ && tray_id_ == id;
}

void GtkDesktopHost::set_tray_image(const std::string& id, const RgbaImage& image) {
    if (!has_tray_icon(id)) return;
    run_on_main([this, image] { tray_.set_image(image); });
}

void GtkDesktopHost::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
    if (!has_tray_icon(id)) return;
    run_on_main([this, tooltip] { tray_.set_tooltip(tooltip); });
}

GtkWidget* GtkDesktopHost::widget_of(WindowHandle handle) {
    for (auto& [label, window] : windows_) {
        if (reinterpret_cast<WindowHandle>(window.window) == handle) return window.window;
    }
    return nullptr;
}

void GtkDesktopHost::show_topmost_no_activate(WindowHandle handle) {
    run_on_main([this, handle] {
        GtkWidget* widget = widget_of(handle);
        if (widget == nullptr) return;
        gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
        gtk_widget_show(widget);
        if (GdkWindow* native = gtk_widget_get_window(widget)) gdk_window_raise(native);
    });
}

void GtkDesktopHost::hide_window(WindowHandle handle) {
    run_on_main([this, handle] {
        GtkWidget* widget = widget_of(handle);
        if (widget == nullptr) return;
        gtk_widget_hide(widget);
        // Without a compositor the X server has the windows below redraw the
        // part that the hidden one covered, and GTK redraws only that part.
        // A web view in a window without the focus, whose page changes at
        // that moment (the status that hides the overlay changes the main
        // page too), then shows the change only there and keeps old pixels
        // everywhere else until that area changes again. Drawn whole, it
        // shows the page as it is.
        for (auto& [label, window] : windows_) {
            if (window.window != widget) gtk_widget_queue_draw(GTK_WIDGET(window.view));
        }
    });
}

Result<void> GtkDesktopHost::build_tray(const TraySpec& tray) {
    auto built = tray_.build(tray, [this](const std::string& item) {
        if (handlers_.tray_menu) handlers_.tray_menu(item);
    });
    if (!built) return built;
    std::lock_guard lock(tray_id_mutex_);
    tray_id_ = tray.id;
    tray_built_ = true;
    return {};
}

bool GtkDesktopHost::has_window(const std::string& label) { return windows_.count(label) != 0; }

void GtkDesktopHost::forget_window(const std::string& label) { windows_.erase(label); }

Result<GtkDesktopHost::Window*> GtkDesktopHost::find(const std::string& label) {
    auto found = windows_.find(label);
    if (found == windows_.end()) return err("no window " + label);
    return &found->second;
}

Result<std::optional<Monitor>> GtkDesktopHost::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return err("no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) return std::optional<Monitor>{};
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return std::optional<Monitor>{Monitor{area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
                                          static_cast<uint32_t>(area.height * scale), static_cast<double>(scale)}};
}

Result<void> GtkDesktopHost::set_position(const std::string& label, int32_t x, int32_t y) {
    auto window = find(label);
    if (!window) return err(window.error());
    const int scale = gtk_widget_get_scale_factor((*window)->window);
    gtk_window_move(GTK_WINDOW((*window)->window), x / scale, y / scale);
    return {};
}

Result<void> GtkDesktopHost::set_ignore_cursor_events(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region((*window)->window, nothing);
    cairo_region_destroy(nothing);
    return {};
}

Result<WindowHandle> GtkDesktopHost::native_handle(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    if (gtk_widget_get_window((*window)->window) == nullptr) return err("window " + label + " has no native window");
    return reinterpret_cast<WindowHandle>((*window)->window);
}

void GtkDesktopHost::make_tool_window(WindowHandle handle) {
    GtkWidget* widget = widget_of(handle);
    if (widget == nullptr) return;
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
}

Result<void> GtkDesktopHost::show(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    gtk_widget_show((*window)->window);
    return {};
}

Result<void> GtkDesktopHost::unminimize(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    gtk_window_deiconify(GTK_WINDOW((*window)->window));
    return {};
}

Result<void> GtkDesktopHost::focus(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    gtk_window_present_with_time(GTK_WINDOW((*window)->window), GDK_CURRENT_TIME);
    return {};
}

Result<void> GtkDesktopHost::hide(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    gtk_widget_hide((*window)->window);
    return {};
}

}  // namespace vox::platform
