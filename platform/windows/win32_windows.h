#pragma once
// One native window of the application, built from its WindowSpec: frame or
// none, size in logical pixels scaled to the monitor, topmost, kept out of the
// taskbar, composed with per-pixel alpha for a transparent page. A close asks
// the host first; the child holding the page is kept at the size of the
// window's client area, and whoever shows the page hears when the window is
// activated, moved, shown or hidden.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/util/result.h"
#include "platform/desktop_host.h"

namespace vox::platform::win32 {

class AppWindow {
public:
    static constexpr const wchar_t* class_name = L"Voxtrellis.Window";

    struct Listener {
        std::function<void()> activated;
        std::function<void()> moved;
        // Whether the window's content can be seen: shown and not minimized.
        std::function<void(bool)> visibility;
    };

    // Main thread. keep_open answers a close request: true hides nothing by
    // itself but keeps the window; false destroys it.
    static Result<std::unique_ptr<AppWindow>> create(const WindowSpec& spec, HICON icon,
                                                     std::function<bool()> keep_open);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    HWND handle() const { return window_; }
    // Stable for the window's life: what a child view's library is given.
    HWND* handle_slot() { return &window_; }
    const WindowSpec& spec() const { return spec_; }
    void set_content(HWND child);
    // Hears the window from now on; told the visibility at once.
    void set_listener(Listener listener);

    // Click-through: the mouse goes to what lies beneath.
    void ignore_cursor_events();
    void add_ex_style(LONG_PTR style);
    void show();
    void restore();
    void focus();
    void hide();

private:
    explicit AppWindow(const WindowSpec& spec) : spec_(spec) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void fit_content();
    bool paint_background(HWND window, HDC context);
    bool limit_size(HWND window, MINMAXINFO* limits);
    void report_visibility(HWND window, UINT position_flags);

    WindowSpec spec_;
    HWND window_ = nullptr;
    HWND content_ = nullptr;
    HBRUSH background_ = nullptr;
    std::function<bool()> keep_open_;
    Listener listener_;
    std::optional<bool> reported_visible_;
};

}  // namespace vox::platform::win32
