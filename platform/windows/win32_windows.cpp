#include "platform/windows/win32_windows.h"

#include <dwmapi.h>

#include <cmath>
#include <utility>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32_dpi.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_host_window.h"

namespace vox::platform::win32 {

namespace {

// The window attribute that asks for a dark title bar (Windows 10 20H1 on).
constexpr DWORD dark_title_bar_attribute = 20;

Result<void> register_class() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.style = CS_HREDRAW | CS_VREDRAW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.lpszClassName = AppWindow::class_name;
    type.lpfnWndProc = DefWindowProcW;
    if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return err("window class cannot be registered: " + win32_error_text(GetLastError()));
    }
    return {};
}

DWORD style_of(const WindowSpec& spec) {
    DWORD style = spec.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
    if (!spec.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!spec.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!spec.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    return style | WS_CLIPCHILDREN;
}

DWORD ex_style_of(const WindowSpec& spec) {
    DWORD style = 0;
    if (spec.always_on_top) style |= WS_EX_TOPMOST;
    if (spec.skip_taskbar) style |= WS_EX_TOOLWINDOW;
    return style;
}

// DWM then composes the window with the alpha of what is drawn into it (an
// empty blur region blurs nothing), so the transparent parts of the page show
// what lies beneath; the class paints no background under the page.
void compose_with_alpha(HWND window) {
    HRGN nowhere = CreateRectRgn(0, 0, -1, -1);
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = nowhere;
    DwmEnableBlurBehindWindow(window, &blur);
    DeleteObject(nowhere);
}

int scaled(int length, double scale) { return static_cast<int>(std::lround(length * scale)); }

// The outer rectangle for a client area of the window's size, centred on the
// primary monitor's work area when asked for.
RECT outer_rect(const WindowSpec& spec, double scale) {
    RECT rect{0, 0, scaled(spec.width, scale), scaled(spec.height, scale)};
    AdjustWindowRectEx(&rect, style_of(spec), FALSE, ex_style_of(spec));
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    int x = 0, y = 0;
    if (spec.centered && GetMonitorInfoW(primary_monitor_handle(), &info)) {
        x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - width) / 2;
        y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - height) / 2;
    }
    return RECT{x, y, x + width, y + height};
}

}  // namespace

Result<std::unique_ptr<AppWindow>> AppWindow::create(const WindowSpec& spec, HICON icon,
                                                     std::function<bool()> keep_open) {
    auto registered = register_class();
    if (!registered) return err(registered.error());
    std::unique_ptr<AppWindow> made(new AppWindow(spec));
    made->keep_open_ = std::move(keep_open);
    if (spec.background) {
        made->background_ = CreateSolidBrush(RGB(spec.background->red, spec.background->green, spec.background->blue));
    }
    const RECT at = outer_rect(spec, monitor_scale(primary_monitor_handle()));
    HWND window = CreateWindowExW(ex_style_of(spec), class_name, wide_from_utf8(spec.title).c_str(), style_of(spec),
                                  at.left, at.top, at.right - at.left, at.bottom - at.top, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return err("window " + spec.label + " cannot be created: " + win32_error_text(GetLastError()));
    }
    made->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made.get()));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    if (spec.transparent) compose_with_alpha(window);
    if (spec.dark_theme) {
        const BOOL dark = TRUE;
        DwmSetWindowAttribute(window, dark_title_bar_attribute, &dark, sizeof dark);
    }
    if (!spec.closable) EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    if (icon != nullptr) {
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    return made;
}

AppWindow::~AppWindow() {
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (background_ != nullptr) DeleteObject(background_);
}

void AppWindow::set_content(HWND child) {
    content_ = child;
    fit_content();
}

void AppWindow::fit_content() {
    if (content_ == nullptr || window_ == nullptr) return;
    RECT client{};
    GetClientRect(window_, &client);
    MoveWindow(content_, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
}

void AppWindow::set_listener(Listener listener) {
    listener_ = std::move(listener);
    reported_visible_.reset();
    report_visibility(window_, 0);
}

// The system passes the mouse through only a window that is both layered and
// transparent. An opaque window needs its constant alpha set, or it stays
// invisible; a transparent one must keep the per-pixel alpha of its page,
// which a constant alpha replaces with an opaque surface (a white box, as
// reported for WebView2 overlays).
void AppWindow::ignore_cursor_events() {
    const LONG_PTR before = GetWindowLongPtrW(window_, GWL_EXSTYLE);
    add_ex_style(WS_EX_LAYERED | WS_EX_TRANSPARENT);
    if (!spec_.transparent && (before & WS_EX_LAYERED) == 0) SetLayeredWindowAttributes(window_, 0, 255, LWA_ALPHA);
}

void AppWindow::add_ex_style(LONG_PTR style) {
    SetWindowLongPtrW(window_, GWL_EXSTYLE, GetWindowLongPtrW(window_, GWL_EXSTYLE) | style);
}

void AppWindow::show() { ShowWindow(window_, spec_.focused ? SW_SHOW : SW_SHOWNA); }

void AppWindow::restore() {
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
}

void AppWindow::focus() { SetForegroundWindow(window_); }

void AppWindow::hide() { ShowWindow(window_, SW_HIDE); }

LRESULT CALLBACK AppWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<AppWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(window, message, wparam, lparam);
}

bool AppWindow::paint_background(HWND window, HDC context) {
    if (background_ == nullptr) return false;
    RECT client{};
    GetClientRect(window, &client);
    FillRect(context, &client, background_);
    return true;
}

// Position flags show or hide before the style says so.
void AppWindow::report_visibility(HWND window, UINT position_flags) {
    if (window == nullptr) return;
    bool visible = IsWindowVisible(window) && !IsIconic(window);
    if ((position_flags & SWP_SHOWWINDOW) != 0) visible = !IsIconic(window);
    if ((position_flags & SWP_HIDEWINDOW) != 0) visible = false;
    if (reported_visible_ == visible) return;
    reported_visible_ = visible;
    if (listener_.visibility) call_from_main([&] { listener_.visibility(visible); });
}

bool AppWindow::limit_size(HWND window, MINMAXINFO* limits) {
    if (!spec_.min_size) return false;
    const double scale = window_scale(window);
    RECT rect{0, 0, scaled(spec_.min_size->first, scale), scaled(spec_.min_size->second, scale)};
    AdjustWindowRectEx(&rect, style_of(spec_), FALSE, ex_style_of(spec_));
    limits->ptMinTrackSize = POINT{rect.right - rect.left, rect.bottom - rect.top};
    return true;
}

LRESULT AppWindow::handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE: {
            bool keep = false;
            call_from_main([&] { keep = keep_open_ && keep_open_(); });
            if (keep) return 0;
            break;
        }
        case WM_SIZE:
            fit_content();
            return 0;
        case WM_WINDOWPOSCHANGED: {
            const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
            report_visibility(window, reinterpret_cast<const WINDOWPOS*>(lparam)->flags);
            return result;
        }
        case WM_ACTIVATE: {
            // The system focuses the window itself first; the page then
            // takes the focus from it.
            const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
            if (LOWORD(wparam) != WA_INACTIVE && listener_.activated) call_from_main(listener_.activated);
            return result;
        }
        case WM_MOVE:
        case WM_MOVING:
            if (listener_.moved) call_from_main(listener_.moved);
            break;
        case WM_ERASEBKGND:
            if (paint_background(window, reinterpret_cast<HDC>(wparam))) return 1;
            break;
        case WM_GETMINMAXINFO:
            if (limit_size(window, reinterpret_cast<MINMAXINFO*>(lparam))) return 0;
            break;
        case WM_DPICHANGED: {
            // The system suggests the rectangle at the new monitor's scale.
            const auto* at = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, at->left, at->top, at->right - at->left, at->bottom - at->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_NCDESTROY:
            window_ = nullptr;
            content_ = nullptr;
            listener_ = {};
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vox::platform::win32
