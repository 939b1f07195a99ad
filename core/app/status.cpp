#include "core/app/status.h"

#include <thread>

#include "core/app/app_handle.h"
#include "core/store/log.h"
#include "core/util/named_thread.h"

namespace vox {

namespace {

constexpr const char* tray_icon_id = "main";

bool shows_overlay(const std::string& state) {
    return state == "recording" || state == "transcribing" || state == "error";
}

void show_in_tray(platform::Desktop& desktop, const StatusInfo& status) {
    if (!desktop.has_tray_icon(tray_icon_id)) return;
    desktop.set_tray_image(tray_icon_id, tray_icon_image(tray_icon_kind(status.state)));
    desktop.set_tray_tooltip(tray_icon_id, tray_tooltip(status.state));
}

void place_overlay(App& app, const std::string& state) {
    const bool overlay_on = app.settings.lock()->overlay;
    const platform::WindowHandle overlay = app.overlay_hwnd.load();
    platform::Desktop* desktop = app_handle();
    // The overlay's handle is stored by the desktop's setup, after the handle.
    if (overlay == 0 || !desktop) return;
    if (overlay_on && shows_overlay(state)) {
        desktop->show_topmost_no_activate(overlay);
    } else {
        desktop->hide_window(overlay);
    }
}

// Called with status_publication held.
void store_and_publish(App& app, StatusInfo status) {
    *app.status.lock() = status;
    emit_event("status", to_json(status));
    if (platform::Desktop* desktop = app_handle()) show_in_tray(*desktop, status);
    place_overlay(app, status.state);
}

}  // namespace

TrayIconKind tray_icon_kind(const std::string& state) {
    if (state == "loading" || state == "transcribing") return TrayIconKind::Busy;
    if (state == "recording") return TrayIconKind::Recording;
    return TrayIconKind::Idle;
}

std::string tray_tooltip(const std::string& state) {
    if (state == "loading") return "Voxtrellis: lädt Modell";
    if (state == "recording") return "Voxtrellis: Aufnahme läuft";
    if (state == "transcribing") return "Voxtrellis: schreibt";
    if (state == "error") return "Voxtrellis: Fehler";
    return "Voxtrellis: bereit";
}

void set_status(App& app, const std::string& state, const std::string& message) {
    std::lock_guard publishing(app.status_publication);
    store_and_publish(app, StatusInfo{state, message});
}

bool set_status_if(App& app, const std::function<bool(const StatusInfo&)>& still_current, const std::string& state,
                   const std::string& message) {
    std::lock_guard publishing(app.status_publication);
    if (!still_current(app.status.get())) return false;
    store_and_publish(app, StatusInfo{state, message});
    return true;
}

void report_error(const AppRef& app, const std::string& text) {
    append_log("Fehler: " + text);
    set_status(*app, "error", text);
    spawn_detached(std::nullopt, [app, text] {
        error_reset_thread(app, text, [] { std::this_thread::sleep_for(error_reset_delay); });
    });
}

void error_reset_thread(const AppRef& app, const std::string& text, const std::function<void()>& wait) {
    wait();
    set_status_if(
        *app, [&](const StatusInfo& status) { return status.state == "error" && status.message == text; }, "idle", "");
}

}  // namespace vox
