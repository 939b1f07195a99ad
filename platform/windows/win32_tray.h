#pragma once
// The tray icon through the shell's notification area: one icon owned by the
// host window, its tooltip, a left click and the menu on a right click.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "core/util/result.h"
#include "platform/desktop_host.h"

namespace vox::platform::win32 {

class TrayIcon {
public:
    TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    ~TrayIcon();

    // Main thread. Adds the icon to the notification area; an error when the
    // shell refuses it.
    Result<void> add(HWND owner, UINT callback_message, const TraySpec& spec);
    // Adds it again after the taskbar was re-created (the shell restarted).
    void restore();
    // Removes it; false when the shell did not know it.
    bool remove();
    bool shown() const { return added_; }

    void set_image(const RgbaImage& image);
    void set_tooltip(const std::string& tooltip);

    // A mouse message of the icon; a left release calls left_click, a right
    // release opens the menu and calls chosen with the item's id.
    void handle(UINT mouse_message, const std::function<void()>& left_click,
                const std::function<void(const std::string&)>& chosen);

private:
    NOTIFYICONDATAW data() const;
    void show_menu(const std::function<void(const std::string&)>& chosen);

    HWND owner_ = nullptr;
    UINT callback_message_ = 0;
    HICON icon_ = nullptr;
    std::wstring tooltip_;
    std::vector<TrayMenuItem> menu_;
    bool added_ = false;
};

}  // namespace vox::platform::win32
