#pragma once
// The tray icon as a StatusNotifierItem (ayatana-appindicator). Such an item
// shows images from files, so each image is written once as a PNG into a
// private folder of the user's, shared by all runs, and named after its pixels.
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <string>

#include "platform/desktop_host.h"

namespace vox::platform::gtk {

class TrayIndicator {
public:
    TrayIndicator() = default;
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    // Main thread.
    Result<void> build(const TraySpec& spec, std::function<void(const std::string&)> on_menu);
    const std::string& id() const { return id_; }
    bool built() const { return indicator_ != nullptr; }
    void set_image(const RgbaImage& image);
    void set_tooltip(const std::string& tooltip);

private:
    Result<std::string> icon_name_for(const RgbaImage& image);

    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::string id_;
    std::string icon_folder_;
    std::function<void(const std::string&)> on_menu_;
};

}  // namespace vox::platform::gtk
