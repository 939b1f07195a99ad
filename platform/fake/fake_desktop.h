#pragma once
// Test double of the desktop: records every call in order, so tests can check
// what reached the pages, the tray and the overlay, and in which order.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace vox::platform {

struct DesktopCall {
    enum class Kind { Emit, HasTrayIcon, SetTrayImage, SetTrayTooltip, ShowTopmost, Hide };
    Kind kind;
    std::string name;  // event name or tray icon id
    std::string text;  // payload JSON or tooltip
    RgbaImage image;
    WindowHandle window = 0;
};

class FakeDesktop : public Desktop {
public:
    void emit(const std::string& event, const std::string& payload_json) override;
    bool has_tray_icon(const std::string& id) override;
    void set_tray_image(const std::string& id, const RgbaImage& image) override;
    void set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
    void show_topmost_no_activate(WindowHandle window) override;
    void hide_window(WindowHandle window) override;

    // Which tray icon ids exist; none at first.
    void add_tray_icon(const std::string& id);
    void remove_tray_icon(const std::string& id);
    // The next emit waits inside the double until release_held(), so that a
    // test can let another thread act in the middle of a publication.
    void hold_next_emit();
    void wait_until_held();
    void release_held();

    std::vector<DesktopCall> calls();
    // The payloads of every emitted event of this name, in order.
    std::vector<std::string> events(const std::string& name);
    void clear();

private:
    void record(DesktopCall call);

    std::mutex mutex_;
    std::vector<std::string> tray_icons_;
    std::vector<DesktopCall> calls_;
    std::condition_variable gate_;
    enum class Gate { Open, ArmedForNext, Holding, Released } gate_state_ = Gate::Open;
};

}  // namespace vox::platform
