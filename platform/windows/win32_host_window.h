#pragma once
// A hidden top-level window on the main thread that the desktop host talks
// through: work posted from any thread, the tray icon's messages, a later
// start's hand-over and an end asked for by the session. Top-level rather than
// message-only, since only top-level windows hear that the taskbar was
// re-created.
#include <windows.h>

#include <functional>
#include <string>

#include "core/util/result.h"

namespace vox::platform::win32 {

class HostWindow {
public:
    struct Handlers {
        std::function<void(UINT mouse_message)> tray;
        std::function<void(std::string message)> second_start;
        std::function<void()> taskbar_created;
        std::function<void()> end_requested;
    };

    static constexpr const wchar_t* class_name = L"Voxtrellis.Host";
    // The title the running instance's window carries, so a later start finds
    // it (and never a probe run's window).
    static constexpr const wchar_t* instance_title = L"Voxtrellis.Instance";
    static constexpr UINT tray_message = WM_APP + 2;
    static constexpr ULONG_PTR second_start_tag = 0x566F7831;  // "Vox1"

    HostWindow() = default;
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Main thread; a second call keeps the window made by the first.
    Result<void> create();
    HWND handle() const { return window_; }
    void set_handlers(Handlers handlers) { handlers_ = std::move(handlers); }
    void mark_as_instance();

    // Any thread: runs the work on the main thread, in order. Work posted
    // before the window exists or after it is gone is dropped.
    void post(std::function<void()> work);

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HWND window_ = nullptr;
    UINT taskbar_created_ = 0;
    Handlers handlers_;
};

// Runs a handler on the main thread; a panic in it ends the process (101),
// as one on the main thread does anywhere else.
void call_from_main(const std::function<void()>& work);

}  // namespace vox::platform::win32
