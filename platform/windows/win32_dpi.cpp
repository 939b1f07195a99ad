/*
 * Finds the newer DPI functions by name at run time and falls back to older calls when they are
 * missing or fail. Every scale is a DPI value divided by 96.
 */
#include "platform/windows/win32_dpi.h"

namespace vox::platform::win32 {

namespace {

constexpr double base_dpi = 96.0;

// A module that is already loaded is used first; otherwise it is loaded and never freed, so the
// returned pointer stays valid. A missing module or export gives null.
template <class F>
F find_function(const wchar_t* library, const char* name) {
    HMODULE module = GetModuleHandleW(library);
    if (module == nullptr) module = LoadLibraryW(library);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void become_dpi_aware() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    // The per-monitor (version 2) awareness context's value.
    const auto per_monitor_v2 = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));
    if (auto set_context = find_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
        // If this call fails, control falls through to the older process-wide awareness call.
        if (set_context(per_monitor_v2)) return;
    }
    SetProcessDPIAware();
}

double monitor_scale(HMONITOR monitor) {
    using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    UINT x = 0, y = 0;
    auto get_dpi = find_function<GetDpi>(L"shcore.dll", "GetDpiForMonitor");
    // Example: 144 DPI gives 144 / 96 = 1.5. A failed call or a zero DPI falls back to the
    // screen's DPI, and to 1.0 when even that is not positive.
    if (get_dpi != nullptr && get_dpi(monitor, 0, &x, &y) == S_OK && x != 0) return x / base_dpi;
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi / base_dpi : 1.0;
}

double window_scale(HWND window) {
    using GetDpi = UINT(WINAPI*)(HWND);
    auto get_dpi = find_function<GetDpi>(L"user32.dll", "GetDpiForWindow");
    if (get_dpi != nullptr) {
        // A zero DPI falls back to the scale of the window's monitor, or of the primary monitor
        // when the window is on none.
        if (const UINT dpi = get_dpi(window)) return dpi / base_dpi;
    }
    return monitor_scale(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY));
}

// The primary monitor's top-left corner is the origin, so the point (0,0) finds it.
HMONITOR primary_monitor_handle() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

}  // namespace vox::platform::win32
