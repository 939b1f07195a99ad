#pragma once
// The desktop host on Linux: GTK 3 windows with a WebKitGTK view each, the
// tray as a StatusNotifierItem, the event loop of GTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_host.h"
#include "platform/linux/desktop_tray.h"

namespace vox::platform {

class GtkDesktopHost : public DesktopHost {
public:
    GtkDesktopHost() = default;
    GtkDesktopHost(const GtkDesktopHost&) = delete;
    GtkDesktopHost& operator=(const GtkDesktopHost&) = delete;

    // Desktop: callable from any thread.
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
    // From any thread: an exit asked for by the session, without a code.
    void request_exit_without_code();

    Result<void> build_tray(const TraySpec& tray) override;
    bool has_window(const std::string& label) override;
    std::optional<std::string> pages_missing() override { return std::nullopt; }
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<void> set_position(const std::string& label, int32_t x, int32_t y) override;
    Result<void> set_ignore_cursor_events(const std::string& label) override;
    Result<WindowHandle> native_handle(const std::string& label) override;
    void make_tool_window(WindowHandle window) override;
    Result<void> show(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> focus(const std::string& label) override;
    Result<void> hide(const std::string& label) override;

    // Main thread: a window that has been destroyed is no longer reached.
    void forget_window(const std::string& label);

private:
    struct Window {
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
    };

    // Every window after the first shows its page in the first one's web process.
    Result<Window> create_window(const WindowSpec& spec, WebKitWebView* related);
    Result<Window*> find(const std::string& label);
    GtkWidget* widget_of(WindowHandle handle);
    void exit_with(std::optional<int> code);

    AppContext context_;
    HostHandlers handlers_;
    std::map<std::string, Window> windows_;  // main thread only
    gtk::TrayIndicator tray_;
    std::atomic<bool> tray_built_{false};
    std::mutex tray_id_mutex_;
    std::string tray_id_;
    std::atomic<bool> exiting_{false};
    int exit_code_ = 0;
};

}  // namespace vox::platform
