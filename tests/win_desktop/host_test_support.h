#pragma once
// What the desktop host's tests share: a small application context, a run
// of the host with a setup of the test's own, and the windows it makes.
#include <windows.h>

#include <functional>
#include <string>

#include "core/shell/app_config.h"
#include "platform/windows/win32_desktop_host.h"
#include "platform/windows/win32_host_window.h"

namespace vox {

inline platform::AppContext test_context() {
    return build_app_context(
        {{"/index.html", "<!doctype html><p>main</p>"}, {"/overlay.html", "<!doctype html><p>overlay</p>"}});
}

// Builds the host, runs `inside` as its setup and ends the loop after it.
inline int run_host(platform::Win32DesktopHost& host, const std::function<void()>& inside,
                    platform::HostHandlers handlers = {}) {
    handlers.setup = [&] {
        inside();
        host.request_exit(0);
        return Result<void>();
    };
    if (!host.build(test_context(), handlers)) return -1;
    return host.run();
}

inline HWND handle_of(platform::Win32DesktopHost& host, const std::string& label) {
    auto found = host.native_handle(label);
    return found ? reinterpret_cast<HWND>(*found) : nullptr;
}

// The host's hidden window, where the tray's messages arrive.
inline HWND host_window_of_this_thread() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) {
            wchar_t type[64] = {};
            GetClassNameW(window, type, 64);
            if (std::wstring(type) != platform::win32::HostWindow::class_name) return TRUE;
            *reinterpret_cast<HWND*>(data) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace vox
