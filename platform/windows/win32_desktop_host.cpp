#include "platform/windows/win32_desktop_host.h"

#include "core/shell/page_document.h"
#include "core/util/panic.h"
#include "platform/windows/com_support.h"
#include "platform/windows/webview2_environment.h"
#include "platform/windows/win32_dpi.h"
#include "platform/windows/win32_icon_image.h"
#include "platform/windows/win32_single_instance.h"

namespace vox::platform {

using win32::call_from_main;

namespace {

constexpr const char* keeps_running = "Tastenkürzel, Aufnahme und Einfügen laufen weiter.";
constexpr const char* runtime_missing =
    "die Web-Ansicht kann nicht erstellt werden, vermutlich fehlt die WebView2-Laufzeit von Microsoft";
constexpr const char* get_the_runtime =
    "Die WebView2-Laufzeit gibt es kostenlos bei Microsoft: "
    "https://developer.microsoft.com/de-de/microsoft-edge/webview2/ (dort den „Evergreen Bootstrapper“ "
    "herunterladen und ausführen). Starte Voxtrellis danach neu.";

HWND as_hwnd(WindowHandle handle) { return reinterpret_cast<HWND>(handle); }

}  // namespace

Win32DesktopHost::~Win32DesktopHost() {
    if (icon_ != nullptr) DestroyIcon(icon_);
}

bool Win32DesktopHost::claim_single_instance(
    const std::vector<std::string>& args,
    std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance) {
    if (!win32::claim_single_instance(args)) return false;
    on_second_instance_ = std::move(on_second_instance);
    // Found by a later start from now on; its hand-over waits in the queue
    // until the message loop runs.
    if (host_window_.create()) host_window_.mark_as_instance();
    set_host_window_handlers();
    return true;
}

void Win32DesktopHost::set_host_window_handlers() {
    win32::HostWindow::Handlers handlers;
    handlers.tray = [this](UINT mouse_message) {
        tray_.handle(
            mouse_message,
            [this] {
                if (handlers_.tray_left_click) handlers_.tray_left_click();
            },
            [this](const std::string& item) {
                if (handlers_.tray_menu) handlers_.tray_menu(item);
            });
    };
    handlers.second_start = [this](std::string message) {
        std::vector<std::string> args;
        std::string cwd;
        win32::read_second_start(message, args, cwd);
        if (on_second_instance_) on_second_instance_(std::move(args), std::move(cwd));
    };
    handlers.taskbar_created = [this] { tray_.restore(); };
    // An end from outside (taskkill, the end of the session) asks for no code.
    handlers.end_requested = [this] { exit_with(std::nullopt); };
    host_window_.set_handlers(std::move(handlers));
}

Result<void> Win32DesktopHost::build(const AppContext& context, HostHandlers handlers) {
    auto made = host_window_.create();
    if (!made) return made;
    context_ = context;
    handlers_ = std::move(handlers);
    set_host_window_handlers();
    icon_ = win32::icon_from_image(context_.icon);
    return {};
}

void Win32DesktopHost::create_windows() {
    for (const WindowSpec& spec : context_.windows) {
        const std::string label = spec.label;
        auto made = win32::AppWindow::create(
            spec, icon_, [this, label] { return handlers_.close_requested && handlers_.close_requested(label); });
        if (!made) panic("Failed to setup app: " + made.error());
        windows_[label].window = std::move(*made);
    }
}

void Win32DesktopHost::create_views() {
    auto library = win32::WebviewLibrary::load(web_view_folder_);
    if (!library) {
        pages_cannot_show(library.error(), "Installiere Voxtrellis neu.");
        return;
    }
    library_ = std::move(*library);
    win32::use_web_view_data_folder();
    for (auto& [label, window] : windows_) {
        window.view = create_view(*window.window);
        // The library runs the thread's messages while it waits for a view;
        // an end asked for meanwhile stops the making of views (its quit
        // message may be gone into that loop, and the view with it).
        if (exiting_) return;
        if (!window.view) {
            pages_cannot_show(runtime_missing, get_the_runtime);
            continue;
        }
        host_view(window);
    }
}

std::unique_ptr<win32::PageView> Win32DesktopHost::create_view(win32::AppWindow& window) {
    const auto document = page_document(context_.pages, window.spec().page);
    auto invoke = [this](CommandCall call) {
        if (handlers_.invoke) handlers_.invoke(std::move(call));
    };
    // Transparent from its first frame, not only once its colour is set.
    std::optional<win32::TransparentNewViews> transparent;
    if (window.spec().transparent) transparent.emplace();
    return win32::PageView::create(*library_, window.handle_slot(), document.value_or(""), invoke, host_window_);
}

// The page fills the window, under it the window's colour (none for a
// transparent one), and the view hears what happens to the window.
void Win32DesktopHost::host_view(Window& window) {
    win32::AppWindow& shown = *window.window;
    win32::PageView& view = *window.view;
    const WindowSpec& spec = shown.spec();
    if (spec.transparent) {
        view.set_background(Rgba{});
    } else if (spec.background) {
        view.set_background(*spec.background);
    }
    shown.set_content(view.widget());
    // Pages stay hidden until the core shows their window.
    if (!spec.visible) shown.hide();
    shown.set_listener({[&view] { view.take_focus(); }, [&view] { view.follow_parent_move(); },
                        [&view](bool visible) { view.show_content(visible); }});
}

void Win32DesktopHost::pages_cannot_show(const std::string& reason, const std::string& advice) {
    pages_missing_ = "Oberfläche nicht verfügbar: " + reason + ". " + keeps_running;
    pages_notice_ = "Voxtrellis kann seine Fenster nicht zeigen: " + reason + ".\n\n" +
                    (advice.empty() ? "" : advice + "\n\n") + keeps_running;
}

void Win32DesktopHost::tell_pages_missing(bool asked) {
    if (!notice_ || !pages_notice_ || notice_open_) return;
    notice_open_ = true;
    // After the work in hand: the notice waits for its answer and runs the
    // thread's messages meanwhile.
    host_window_.post([this, asked] {
        notice_(*pages_notice_, asked);
        notice_open_ = false;
    });
}

int Win32DesktopHost::run() {
    // WebView2 lives in the single-threaded apartment of the thread that
    // makes and runs the views; the web view library leaves entering it to
    // its host when it is handed a window of the host's.
    const ComApartment apartment(COINIT_APARTMENTTHREADED);
    create_windows();
    if (SUCCEEDED(apartment.result())) {
        create_views();
    } else {
        pages_cannot_show("der Fenster-Thread bekommt kein Single-Thread-Apartment für COM (" +
                              hresult_text(apartment.result()) + ")",
                          "");
    }
    if (!exiting_) {
        if (handlers_.setup) {
            auto ready = handlers_.setup();
            if (!ready) panic("Failed to setup app: " + ready.error());
        }
        // Unless the start opened the main window (and told the user so),
        // it shows none: the user may be working in another program.
        tell_pages_missing(false);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    } else {
        // Asked to end before the loop ran: its quit message, when the
        // library left it, must not end the thread's next loop.
        MSG left;
        PeekMessageW(&left, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    remove_tray();
    if (handlers_.run_event) call_from_main([&] { handlers_.run_event({RunEvent::Kind::exit, exit_code_}); });
    return exit_code_;
}

void Win32DesktopHost::request_exit(int code) {
    host_window_.post([this, code] { exit_with(code); });
}

void Win32DesktopHost::exit_with(std::optional<int> code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code.value_or(0);
    if (handlers_.run_event) handlers_.run_event({RunEvent::Kind::exit_requested, code});
    PostQuitMessage(exit_code_);
}

void Win32DesktopHost::emit(const std::string& event, const std::string& payload_json) {
    host_window_.post([this, event, payload_json] {
        for (auto& [label, window] : windows_) {
            if (window.view) window.view->deliver_event(event, payload_json);
        }
    });
}

bool Win32DesktopHost::has_tray_icon(const std::string& id) {
    std::lock_guard lock(tray_id_mutex_);
    return tray_id_ == id;
}

void Win32DesktopHost::set_tray_image(const std::string& id, const RgbaImage& image) {
    if (!has_tray_icon(id)) return;
    host_window_.post([this, image] { tray_.set_image(image); });
}

void Win32DesktopHost::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
    if (!has_tray_icon(id)) return;
    host_window_.post([this, tooltip] { tray_.set_tooltip(tooltip); });
}

Win32DesktopHost::Window* Win32DesktopHost::window_of(WindowHandle handle) {
    for (auto& [label, window] : windows_) {
        if (handle != 0 && window.window->handle() == as_hwnd(handle)) return &window;
    }
    return nullptr;
}

// A window without its page stays hidden: an empty box on top of everything
// tells nobody anything.
void Win32DesktopHost::show_topmost_no_activate(WindowHandle handle) {
    host_window_.post([this, handle] {
        Window* window = window_of(handle);
        if (window == nullptr || !window->view) return;
        SetWindowPos(window->window->handle(), HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    });
}

void Win32DesktopHost::hide_window(WindowHandle handle) {
    host_window_.post([this, handle] {
        if (Window* window = window_of(handle)) window->window->hide();
    });
}

Result<void> Win32DesktopHost::build_tray(const TraySpec& tray) {
    auto added = tray_.add(host_window_.handle(), win32::HostWindow::tray_message, tray);
    if (!added) return added;
    std::lock_guard lock(tray_id_mutex_);
    tray_id_ = tray.id;
    return {};
}

bool Win32DesktopHost::remove_tray() {
    {
        std::lock_guard lock(tray_id_mutex_);
        tray_id_.reset();
    }
    return tray_.remove();
}

bool Win32DesktopHost::has_window(const std::string& label) { return windows_.count(label) != 0; }

std::optional<std::string> Win32DesktopHost::pages_missing() { return pages_missing_; }

Result<Win32DesktopHost::Window*> Win32DesktopHost::find(const std::string& label) {
    auto found = windows_.find(label);
    if (found == windows_.end() || found->second.window->handle() == nullptr) return err("no window " + label);
    return &found->second;
}

Result<Win32DesktopHost::Window*> Win32DesktopHost::find_with_page(const std::string& label) {
    auto window = find(label);
    if (!window) return window;
    if (!(*window)->view) return err("window " + label + " has no page");
    return window;
}

Result<std::optional<Monitor>> Win32DesktopHost::primary_monitor() {
    HMONITOR monitor = win32::primary_monitor_handle();
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::optional<Monitor>{};
    const RECT& area = info.rcMonitor;
    return std::optional<Monitor>{Monitor{area.left, area.top, static_cast<uint32_t>(area.right - area.left),
                                          static_cast<uint32_t>(area.bottom - area.top),
                                          win32::monitor_scale(monitor)}};
}

Result<void> Win32DesktopHost::set_position(const std::string& label, int32_t x, int32_t y) {
    auto window = find(label);
    if (!window) return err(window.error());
    if (!SetWindowPos((*window)->window->handle(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        return err("window " + label + " cannot be moved");
    }
    return {};
}

Result<void> Win32DesktopHost::set_ignore_cursor_events(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    (*window)->window->ignore_cursor_events();
    return {};
}

Result<WindowHandle> Win32DesktopHost::native_handle(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    return reinterpret_cast<WindowHandle>((*window)->window->handle());
}

void Win32DesktopHost::make_tool_window(WindowHandle handle) {
    if (Window* window = window_of(handle)) window->window->add_ex_style(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
}

// Instead of an empty window the user is told what is missing.
Result<void> Win32DesktopHost::show(const std::string& label) {
    auto window = find_with_page(label);
    if (!window) {
        if (has_window(label)) tell_pages_missing(true);
        return err(window.error());
    }
    (*window)->window->show();
    return {};
}

Result<void> Win32DesktopHost::unminimize(const std::string& label) {
    auto window = find_with_page(label);
    if (!window) return err(window.error());
    (*window)->window->restore();
    return {};
}

Result<void> Win32DesktopHost::focus(const std::string& label) {
    auto window = find_with_page(label);
    if (!window) return err(window.error());
    (*window)->window->focus();
    return {};
}

Result<void> Win32DesktopHost::hide(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    (*window)->window->hide();
    return {};
}

}  // namespace vox::platform
