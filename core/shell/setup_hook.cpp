/*
 * Connects the desktop host to the app once its windows exist. setup_app builds the tray, prepares
 * the overlay, stores the host as the app handle, republishes the status, sends "refresh", logs
 * whether the pages are complete and shows the main window unless told not to. The other handlers
 * turn window, tray and second-instance events into showing or hiding the main window, or an exit
 * request.
 */
#include "core/shell/setup_hook.h"

#include "core/app/app_handle.h"
#include "core/app/status.h"
#include "core/app/tray_icon.h"
#include "core/shell/overlay_placement.h"
#include "core/store/log.h"

namespace vox {

namespace {

platform::TraySpec tray_spec() {
    platform::TraySpec tray;
    tray.id = tray_id;
    tray.image = tray_icon_image(TrayIconKind::Idle);
    tray.tooltip = "Voxtrellis";
    // The ids "open" and "quit" are the ones on_tray_menu_event matches.
    tray.menu = {{"open", "Voxtrellis öffnen", true}, {"quit", "Beenden", true}};
    // A left click does not open the menu; start-up routes it to on_tray_icon_event.
    tray.menu_on_left_click = false;
    return tray;
}

// Shows the status stored before the handle existed. A status set after the
// handle was stored has published itself; re-applying a copy taken earlier
// could write a stale "loading" back over it, so the copy is published only
// while it is still what is stored.
void publish_stored_status(App& app) {
    const StatusInfo stored = app.status.get();
    set_status_if(
        app, [&](const StatusInfo& now) { return now == stored; }, stored.state, stored.message);
}

}  // namespace

void prepare_overlay(platform::DesktopHost& host, App& app) {
    const std::string label = "overlay";
    if (!host.has_window(label)) return;
    auto monitor = host.primary_monitor();
    // Without a primary monitor the overlay keeps its position but still gets the other steps.
    if (monitor && *monitor) {
        const platform::Monitor& m = **monitor;
        const OverlayPosition at = overlay_position(m.x, m.y, m.width, m.height, m.scale);
        (void)host.set_position(label, at.x, at.y);
    }
    (void)host.set_ignore_cursor_events(label);
    auto handle = host.native_handle(label);
    // Without a native handle, overlay_hwnd keeps its value, and the ticker skips a handle of 0.
    if (!handle) return;
    host.make_tool_window(*handle);
    app.overlay_hwnd.store(*handle);
}

Result<void> setup_app(platform::DesktopHost& host, const AppRef& app, bool hidden) {
    auto tray = host.build_tray(tray_spec());
    // A tray failure ends setup before the overlay is touched or the handle is stored.
    if (!tray) return tray;
    prepare_overlay(host, *app);
    set_app_handle(&host);
    publish_stored_status(*app);
    emit_bare_event("refresh");
    if (auto missing = host.pages_missing()) {
        append_log(*missing);
    } else {
        append_log("Oberfläche bereit");
    }
    // The main window appears only if neither the flag nor the setting asks for a hidden start.
    if (!hidden && !app->settings.lock()->start_hidden) show_main_window(host);
    return {};
}

void show_main_window(platform::DesktopHost& host) {
    const std::string label = "main";
    if (!host.has_window(label)) return;
    (void)host.show(label);
    (void)host.unminimize(label);
    (void)host.focus(label);
}

bool on_main_window_event(platform::DesktopHost& host, const std::string& label) {
    // False for any other window, which then closes as usual.
    if (label != "main") return false;
    (void)host.hide(label);
    return true;
}

void on_tray_menu_event(platform::DesktopHost& host, const std::string& item_id) {
    if (item_id == "open") show_main_window(host);
    if (item_id == "quit") host.request_exit(0);
}

void on_tray_icon_event(platform::DesktopHost& host) { show_main_window(host); }

void on_second_instance(platform::DesktopHost& host, const std::vector<std::string>&, const std::string&) {
    show_main_window(host);
}

}  // namespace vox
