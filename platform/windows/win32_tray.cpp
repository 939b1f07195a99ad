#include "platform/windows/win32_tray.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32_icon_image.h"

namespace vox::platform::win32 {

namespace {

constexpr UINT icon_id = 1;
constexpr UINT first_menu_id = 1;

}  // namespace

TrayIcon::~TrayIcon() {
    remove();
    if (icon_ != nullptr) DestroyIcon(icon_);
}

NOTIFYICONDATAW TrayIcon::data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner_;
    data.uID = icon_id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = callback_message_;
    data.hIcon = icon_;
    // The shell shows at most 127 characters; a cut never splits a pair.
    std::size_t length = std::min(tooltip_.size(), std::size(data.szTip) - 1);
    if (length > 0 && length < tooltip_.size() && IS_HIGH_SURROGATE(tooltip_[length - 1])) --length;
    std::wmemcpy(data.szTip, tooltip_.data(), length);
    return data;
}

Result<void> TrayIcon::add(HWND owner, UINT callback_message, const TraySpec& spec) {
    if (added_) return err("tray icon exists already");
    HICON icon = icon_from_image(spec.image);
    if (icon == nullptr) return err("tray image has no valid RGBA pixels");
    owner_ = owner;
    callback_message_ = callback_message;
    icon_ = icon;
    tooltip_ = wide_from_utf8(spec.tooltip);
    menu_ = spec.menu;
    NOTIFYICONDATAW added = data();
    if (!Shell_NotifyIconW(NIM_ADD, &added)) return err("tray icon cannot be added to the notification area");
    added_ = true;
    return {};
}

void TrayIcon::restore() {
    if (!added_) return;
    NOTIFYICONDATAW again = data();
    Shell_NotifyIconW(NIM_ADD, &again);
}

bool TrayIcon::remove() {
    if (!added_) return false;
    added_ = false;
    NOTIFYICONDATAW gone = data();
    return Shell_NotifyIconW(NIM_DELETE, &gone) != FALSE;
}

void TrayIcon::set_image(const RgbaImage& image) {
    HICON icon = icon_from_image(image);
    if (icon == nullptr) return;
    if (icon_ != nullptr) DestroyIcon(icon_);
    icon_ = icon;
    if (!added_) return;
    NOTIFYICONDATAW changed = data();
    changed.uFlags = NIF_ICON;
    Shell_NotifyIconW(NIM_MODIFY, &changed);
}

void TrayIcon::set_tooltip(const std::string& tooltip) {
    tooltip_ = wide_from_utf8(tooltip);
    if (!added_) return;
    NOTIFYICONDATAW changed = data();
    changed.uFlags = NIF_TIP;
    Shell_NotifyIconW(NIM_MODIFY, &changed);
}

void TrayIcon::handle(UINT mouse_message, const std::function<void()>& left_click,
                      const std::function<void(const std::string&)>& chosen) {
    if (mouse_message == WM_LBUTTONUP && left_click) left_click();
    if (mouse_message == WM_RBUTTONUP) show_menu(chosen);
}

void TrayIcon::show_menu(const std::function<void(const std::string&)>& chosen) {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    for (std::size_t i = 0; i < menu_.size(); ++i) {
        const UINT flags = MF_STRING | (menu_[i].enabled ? MF_ENABLED : MF_GRAYED);
        AppendMenuW(menu, flags, first_menu_id + i, wide_from_utf8(menu_[i].text).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(owner_);
    const UINT picked = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, owner_, nullptr));
    PostMessageW(owner_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (picked >= first_menu_id && picked < first_menu_id + menu_.size() && chosen) {
        chosen(menu_[picked - first_menu_id].id);
    }
}

}  // namespace vox::platform::win32
