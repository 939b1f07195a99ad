#pragma once
// The desktop application host: builds the windows of the configuration with
// one web view each, serves the embedded pages, carries command calls from the
// pages to the core and events back, owns the tray icon and runs the event
// loop on the main thread. The core drives it only through this interface.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"
#include "platform/desktop.h"

namespace vox::platform {

struct Rgba {
    uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

struct WindowSpec {
    std::string label;
    std::string page;  // path in the embedded pages, without the leading '/'
    std::string title;
    int width = 0, height = 0;  // logical pixels
    std::optional<std::pair<int, int>> min_size;
    bool centered = false;
    bool resizable = true;
    bool visible = false;
    bool focused = true;  // takes the focus when it first appears
    bool transparent = false;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool dark_theme = false;
    std::optional<Rgba> background;
    bool maximizable = true, minimizable = true, closable = true;
    bool file_drop_handled = true;  // a dropped file never reaches the page
};

struct EmbeddedPage {
    std::string path;  // "/index.html"
    std::string_view bytes;
};

// What the host needs to build the application: identity, windows, pages.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSpec> windows;
    std::vector<EmbeddedPage> pages;
    RgbaImage icon;
};

// One call of a page: resolve or reject once, with a JSON text. May be
// answered from any thread, at most once; later answers are dropped.
struct CommandCall {
    std::string name;
    std::string args_json;
    std::function<void(bool resolved, std::string json)> answer;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TraySpec {
    std::string id;
    RgbaImage image;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
};

struct Monitor {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;  // physical pixels, the full rectangle
    double scale = 1.0;
};

// An exit request carries the code asked for, or none.
struct RunEvent {
    enum class Kind { exit_requested, exit };
    Kind kind;
    std::optional<int> code;
};

struct HostHandlers {
    // Every call goes here, unknown names included; the core answers each.
    std::function<void(CommandCall)> invoke;
    // A close request of the window with this label; true keeps it open.
    std::function<bool(const std::string& label)> close_requested;
    std::function<void(const std::string& item_id)> tray_menu;
    // A release of the left mouse button on the tray icon.
    std::function<void()> tray_left_click;
    // Runs once, on the main thread, after the windows exist; an error ends
    // the program with "Failed to setup app: {}".
    std::function<Result<void>()> setup;
    std::function<void(const RunEvent&)> run_event;
};

class DesktopHost : public Desktop {
public:
    // Before anything else: true when this is the only running instance;
    // otherwise the running one was handed our arguments and working folder
    // (its callback runs on its main thread) and this start should end.
    virtual bool claim_single_instance(
        const std::vector<std::string>& args,
        std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance) = 0;

    // Opens the display and prepares the windows of the context.
    virtual Result<void> build(const AppContext& context, HostHandlers handlers) = 0;
    // Runs the event loop until exit; returns the exit code.
    virtual int run() = 0;
    // From any thread: ends the event loop with this code (an orderly exit).
    virtual void request_exit(int code) = 0;

    // Main thread only, during setup and the handlers.
    virtual Result<void> build_tray(const TraySpec& tray) = 0;
    virtual bool has_window(const std::string& label) = 0;
    // Why the windows exist without their pages (no web view could be
    // created), as a German text for the log; none when the pages are shown.
    virtual std::optional<std::string> pages_missing() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    virtual Result<void> set_position(const std::string& label, int32_t x, int32_t y) = 0;
    virtual Result<void> set_ignore_cursor_events(const std::string& label) = 0;
    virtual Result<WindowHandle> native_handle(const std::string& label) = 0;
    // Marks the window as a tool window that never takes the focus.
    virtual void make_tool_window(WindowHandle window) = 0;
    virtual Result<void> show(const std::string& label) = 0;
    virtual Result<void> unminimize(const std::string& label) = 0;
    virtual Result<void> focus(const std::string& label) = 0;
    virtual Result<void> hide(const std::string& label) = 0;
};

}  // namespace vox::platform
