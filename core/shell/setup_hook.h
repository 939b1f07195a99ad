#pragma once
// Joins the running desktop application to the core once its windows exist,
// and the small handlers the host calls on the main thread.
#include <string>
#include <vector>

#include "core/app/app.h"
#include "platform/desktop_host.h"

namespace vox {

inline constexpr const char* tray_id = "main";

Result<void> setup_app(platform::DesktopHost& host, const AppRef& app, bool hidden);

void show_main_window(platform::DesktopHost& host);

// True keeps the window open (closing "main" only hides it).
bool on_main_window_event(platform::DesktopHost& host, const std::string& label);
void on_tray_menu_event(platform::DesktopHost& host, const std::string& item_id);
void on_tray_icon_event(platform::DesktopHost& host);
void on_second_instance(platform::DesktopHost& host, const std::vector<std::string>& args, const std::string& cwd);

// Places the overlay, lets clicks through, keeps it from the focus and
// stores its handle in App.
void prepare_overlay(platform::DesktopHost& host, App& app);

}  // namespace vox
