/*
 * Runs a hidden popup tool window whose procedure receives work posted from any thread, tray
 * notifications, second-start data, taskbar restarts and end requests. Each of these goes to its
 * handler through call_from_main. create must run before post, because work posted without a
 * window is dropped. The object's pointer travels as the creation parameter into the window's user
 * data, and the destructor clears it first, so messages sent during DestroyWindow reach only the
 * default procedure.
 */
#include "platform/windows/win32_host_window.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/util/panic.h"
#include "platform/windows/win32_dpi.h"
#include "platform/windows/win32_error.h"

namespace vox::platform::win32 {

namespace {

constexpr UINT work_message = WM_APP + 1;

}  // namespace

// The flag becomes false only when work runs to its end inside run_guarded. Otherwise output is
// flushed and the process ends at once, without destructors or exit handlers.
void call_from_main(const std::function<void()>& work) {
    bool panicked = true;
    run_guarded([&] {
        work();
        panicked = false;
    });
    if (!panicked) return;
    std::fflush(nullptr);
    std::_Exit(101);
}

Result<void> HostWindow::create() {
    // A second create keeps the existing window and returns success.
    if (window_ != nullptr) return {};
    // Before the process's first window, which fixes how it is scaled.
    become_dpi_aware();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = procedure;
    type.hInstance = instance;
    type.lpszClassName = class_name;
    // An already registered class is accepted, so a later create in the same process does not fail
    // here.
    if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return err("window class cannot be registered: " + win32_error_text(GetLastError()));
    }
    window_ =
        CreateWindowExW(WS_EX_TOOLWINDOW, class_name, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (window_ == nullptr) return err("host window cannot be created: " + win32_error_text(GetLastError()));
    // Stored so a restarted shell's broadcast can be recognised. Zero means registration failed,
    // and handle_message then skips that check.
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    return {};
}

HostWindow::~HostWindow() {
    if (window_ == nullptr) return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

void HostWindow::mark_as_instance() {
    if (window_ != nullptr) SetWindowTextW(window_, instance_title);
}

void HostWindow::post(std::function<void()> work) {
    if (window_ == nullptr) return;
    // The work is moved to the heap and passed in lparam, and handle_message takes ownership of
    // it. If posting fails it is freed here and the work never runs.
    auto* queued = new std::function<void()>(std::move(work));
    if (!PostMessageW(window_, work_message, 0, reinterpret_cast<LPARAM>(queued))) delete queued;
}

LRESULT CALLBACK HostWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE arrives during CreateWindowExW, so the pointer is stored before later messages
    // need it. Messages sent before it find null and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(window, message, wparam, lparam);
}

LRESULT HostWindow::handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == work_message) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        call_from_main(*work);
        return 0;
    }
    if (message == tray_message) {
        if (handlers_.tray) call_from_main([&] { handlers_.tray(static_cast<UINT>(lparam)); });
        return 0;
    }
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // Only data with the second-start tag is taken, copied as cbData raw bytes. Any other
        // WM_COPYDATA answers FALSE.
        if (data->dwData != second_start_tag || !handlers_.second_start) return FALSE;
        std::string text(static_cast<const char*>(data->lpData), data->cbData);
        call_from_main([&] { handlers_.second_start(std::move(text)); });
        return TRUE;
    }
    if (taskbar_created_ != 0 && message == taskbar_created_) {
        if (handlers_.taskbar_created) call_from_main(handlers_.taskbar_created);
        return 0;
    }
    // An end asked for from outside: a close sent to the process's windows
    // (taskkill without /f) or the end of the session.
    if (message == WM_CLOSE || (message == WM_ENDSESSION && wparam != 0)) {
        if (handlers_.end_requested) call_from_main(handlers_.end_requested);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vox::platform::win32
