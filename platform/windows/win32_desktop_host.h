#pragma once
// The desktop host on Windows: native windows with one page view each through
// the web view library, the tray icon in the notification area, the guard
// against a second instance and the message loop of the main thread, which
// is in a single-threaded COM apartment while the loop runs, as the web
// views need. Without the library, the apartment or the WebView2 runtime the
// windows are never shown, the user is told why, and everything else runs on.
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_host.h"
#include "platform/windows/webview_library.h"
#include "platform/windows/win32_host_window.h"
#include "platform/windows/win32_page_view.h"
#include "platform/windows/win32_tray.h"
#include "platform/windows/win32_windows.h"

namespace vox::platform {

class Win32DesktopHost : public DesktopHost {
public:
    // Tells the user, on the main thread, why the windows cannot show their
    // pages (German text); called at start and whenever a page-less window
    // is to be shown, never twice at once. asked: a window was asked for (a
    // start that opens the main window, the tray, a second start); otherwise
    // the program started without a window, as at log-on.
    using Notice = std::function<void(const std::string& text, bool asked)>;

    // The web view library is loaded from web_view_folder (ending in a
    // separator), by default the program's own folder.
    explicit Win32DesktopHost(std::wstring web_view_folder = win32::WebviewLibrary::program_folder(),
                              Notice notice = {})
        : web_view_folder_(std::move(web_view_folder)), notice_(std::move(notice)) {}
    Win32DesktopHost(const Win32DesktopHost&) = delete;
    Win32DesktopHost& operator=(const Win32DesktopHost&) = delete;
    ~Win32DesktopHost() override;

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

    Result<void> build_tray(const TraySpec& tray) override;
    bool has_window(const std::string& label) override;
    std::optional<std::string> pages_missing() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<void> set_position(const std::string& label, int32_t x, int32_t y) override;
    Result<void> set_ignore_cursor_events(const std::string& label) override;
    Result<WindowHandle> native_handle(const std::string& label) override;
    void make_tool_window(WindowHandle window) override;
    Result<void> show(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> focus(const std::string& label) override;
    Result<void> hide(const std::string& label) override;

    // Main thread: removes the tray icon; false when the shell did not know it.
    bool remove_tray();

private:
    struct Window {
        std::unique_ptr<win32::AppWindow> window;
        std::unique_ptr<win32::PageView> view;
    };

    void create_windows();
    void create_views();
    std::unique_ptr<win32::PageView> create_view(win32::AppWindow& window);
    void host_view(Window& window);
    void pages_cannot_show(const std::string& reason, const std::string& advice);
    void tell_pages_missing(bool asked);
    Result<Window*> find(const std::string& label);
    Result<Window*> find_with_page(const std::string& label);
    Window* window_of(WindowHandle handle);
    void exit_with(std::optional<int> code);
    void set_host_window_handlers();

    std::wstring web_view_folder_;
    AppContext context_;
    HostHandlers handlers_;
    win32::HostWindow host_window_;
    std::function<void(std::vector<std::string>, std::string)> on_second_instance_;
    HICON icon_ = nullptr;
    std::optional<win32::WebviewLibrary> library_;
    std::optional<std::string> pages_missing_;
    std::optional<std::string> pages_notice_;
    Notice notice_;
    bool notice_open_ = false;
    std::map<std::string, Window> windows_;  // main thread only
    win32::TrayIcon tray_;
    std::mutex tray_id_mutex_;
    std::optional<std::string> tray_id_;
    bool exiting_ = false;
    int exit_code_ = 0;
};

}  // namespace vox::platform
