#pragma once
// What the core reaches of the running desktop application once it exists:
// events to the pages, the tray icon and the windows. Installed by the setup
// of the desktop host; until then nothing is sent and the tray is untouched.
#include <cstdint>
#include <string>
#include <vector>

namespace vox::platform {

// A native window, as a pointer-sized integer; 0 means none.
using WindowHandle = std::uintptr_t;

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // rows from the top, 4 bytes per pixel
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // Sends an event to every page; payload_json is a JSON text ("null" for
    // none). Callable from any thread; failures are swallowed.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;

    // The tray icon with this id, if it exists. Failures are swallowed.
    virtual bool has_tray_icon(const std::string& id) = 0;
    virtual void set_tray_image(const std::string& id, const RgbaImage& image) = 0;
    virtual void set_tray_tooltip(const std::string& id, const std::string& tooltip) = 0;

    // Brings a window to the top of all windows and shows it without giving
    // it the focus.
    virtual void show_topmost_no_activate(WindowHandle window) = 0;
    virtual void hide_window(WindowHandle window) = 0;
};

}  // namespace vox::platform
