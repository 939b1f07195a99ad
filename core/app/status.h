#pragma once
// Every change of the visible state: stored in App, then shown to the pages
// (event "status"), in the tray (image and tooltip) and by the overlay.
#include <chrono>
#include <functional>
#include <string>

#include "core/app/app.h"
#include "core/app/tray_icon.h"

namespace vox {

inline constexpr std::chrono::milliseconds error_reset_delay{3500};

void set_status(App& app, const std::string& state, const std::string& message);

// Sets the status only when the stored one still satisfies still_current;
// the test and the change happen without another status change in between.
// True when it was set.
bool set_status_if(App& app, const std::function<bool(const StatusInfo&)>& still_current, const std::string& state,
                   const std::string& message);

// Logs the error, shows it as the status "error" and returns to "idle" after
// error_reset_delay unless the status has changed meanwhile.
void report_error(const AppRef& app, const std::string& text);

// The reset thread's body; wait returns once the delay has passed.
void error_reset_thread(const AppRef& app, const std::string& text, const std::function<void()>& wait);

TrayIconKind tray_icon_kind(const std::string& state);
std::string tray_tooltip(const std::string& state);

}  // namespace vox
