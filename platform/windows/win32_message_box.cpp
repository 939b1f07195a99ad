#include "platform/windows/win32_message_box.h"

#include <windows.h>

#include <cwchar>

#include "platform/windows/wide_text.h"

namespace vox::platform::win32 {

namespace {

// A message box activates itself twice while it is made: it gives its button
// the focus, and it shows itself as an active window. Either takes the
// foreground from the application the user works in. A CBT hook on this
// thread finds the box as it is made and refuses both, and the box's own
// procedure shows it without activation; once it is on the screen, it is
// activated like any window (a click, Alt+Tab, the taskbar).
struct QuietBox {
    HHOOK hook = nullptr;
    HWND window = nullptr;
    WNDPROC procedure = nullptr;
    bool showing = false;
};

// The hook and the procedure have no data of their own.
thread_local QuietBox* quiet_box = nullptr;

UINT shown_message() {
    static const UINT message = RegisterWindowMessageW(L"Voxtrellis.QuietBoxShown");
    return message;
}

LRESULT CALLBACK quiet_box_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    QuietBox& box = *quiet_box;
    if (message == WM_WINDOWPOSCHANGING && !box.showing) {
        reinterpret_cast<WINDOWPOS*>(lparam)->flags |= SWP_NOACTIVATE;
    } else if (message == WM_WINDOWPOSCHANGED && !box.showing &&
               (reinterpret_cast<const WINDOWPOS*>(lparam)->flags & SWP_SHOWWINDOW) != 0) {
        // After the work in hand, which may still try to activate it.
        PostMessageW(window, shown_message(), 0, 0);
    } else if (message == shown_message()) {
        box.showing = true;
        return 0;
    }
    return CallWindowProcW(box.procedure, window, message, wparam, lparam);
}

bool is_dialog(HWND window) {
    wchar_t type[16] = {};
    GetClassNameW(window, type, 16);
    return std::wcscmp(type, L"#32770") == 0;
}

LRESULT CALLBACK quiet_box_hook(int code, WPARAM wparam, LPARAM lparam) {
    QuietBox& box = *quiet_box;
    const auto window = reinterpret_cast<HWND>(wparam);
    if (code == HCBT_CREATEWND && box.window == nullptr && is_dialog(window)) {
        box.window = window;
        box.procedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(quiet_box_procedure)));
    } else if (code == HCBT_ACTIVATE && window == box.window && !box.showing &&
               !reinterpret_cast<const CBTACTIVATESTRUCT*>(lparam)->fMouse) {
        return 1;
    }
    return CallNextHookEx(box.hook, code, wparam, lparam);
}

}  // namespace

void show_warning_box(const std::string& text, BoxFocus focus) {
    const std::wstring wide = wide_from_utf8(text);
    UINT style = MB_OK | MB_ICONWARNING;
    if (focus == BoxFocus::take) style |= MB_SETFOREGROUND;
    QuietBox box;
    if (focus == BoxFocus::leave && quiet_box == nullptr) {
        quiet_box = &box;
        box.hook = SetWindowsHookExW(WH_CBT, quiet_box_hook, nullptr, GetCurrentThreadId());
    }
    MessageBoxW(nullptr, wide.c_str(), L"Voxtrellis", style);
    if (quiet_box == &box) {
        if (box.hook != nullptr) UnhookWindowsHookEx(box.hook);
        quiet_box = nullptr;
    }
}

}  // namespace vox::platform::win32
