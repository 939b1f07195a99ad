#pragma once
// A desktop without a screen: windows are records, events and tray changes
// are kept for the test to read, and the event loop runs the setup and ends
// at once unless an exit was asked for.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_host.h"

namespace vox::platform {

class FakeDesktopHost : public DesktopHost {
public:
    struct Window {
        WindowSpec spec;
        bool visible = false;
        bool minimized = false;
        bool focused = false;
        bool ignores_cursor = false;
        bool tool_window = false;
        bool topmost = false;
        std::optional<std::pair<int32_t, int32_t>> position;
    };

    void emit(const std::string& event, const std::string& payload_json) override;
    bool has_tray_icon(const std::string& id) override;
    void set_tray_image(const std::string& id, const RgbaImage& image) override;
    void set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
    void show_topmost_no_activate(WindowHandle window) override;
    void hide_window(WindowHandle window) override;

    bool claim_single_instance(
        const std::vector<std::string>& args,
        std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance) override;
    Result<void> build(const AppContext& context, HostHandlers handlers) override;
    int run() override;
    void request_exit(int code) override;

    Result<void> build_tray(const TraySpec& tray) override;
    bool has_window(const std::string& label) override;
    std::optional<std::string> pages_missing() override { return pages_error; }
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<void> set_position(const std::string& label, int32_t x, int32_t y) override;
    Result<void> set_ignore_cursor_events(const std::string& label) override;
    Result<WindowHandle> native_handle(const std::string& label) override;
    void make_tool_window(WindowHandle window) override;
    Result<void> show(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> focus(const std::string& label) override;
    Result<void> hide(const std::string& label) override;

    // What the test sets up.
    std::optional<Monitor> monitor;
    std::optional<std::string> tray_error;
    bool another_instance_runs = false;
    std::optional<std::string> pages_error;

    // What the test reads (under the lock when threads are involved).
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::optional<TraySpec> tray;
    std::vector<std::string> calls;  // window operations in order, "show main"
    std::map<std::string, Window> windows;
    std::vector<RunEvent> run_events;
    std::optional<int> exit_code;
    HostHandlers handlers;

    Window& window(const std::string& label) { return windows.at(label); }
    WindowHandle handle_of(const std::string& label) const;

private:
    Result<Window*> find(const std::string& label);
    std::vector<std::string> labels_;
};

}  // namespace vox::platform
