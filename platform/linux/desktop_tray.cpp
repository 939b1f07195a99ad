#include "platform/linux/desktop_tray.h"

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/linux/desktop_main_loop.h"

namespace vox::platform::gtk {

namespace {

// One folder per user, shared by every run: the program ends without
// tearing anything down, so a folder per run would stay behind each time.
// The images are named after their pixels, so runs never disagree on a file.
std::string private_icon_folder() {
    const char* runtime = g_get_user_runtime_dir();
    std::filesystem::path folder = std::filesystem::path(runtime) / "voxtrellis-tray";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    return folder.string();
}

std::string pixels_name(const RgbaImage& image) {
    const std::string bytes(image.pixels.begin(), image.pixels.end());
    return "voxtrellis-" + std::to_string(image.width) + "x" + std::to_string(image.height) + "-" +
           std::to_string(std::hash<std::string>{}(bytes));
}

struct MenuLink {
    std::string id;
    std::function<void(const std::string&)>* on_menu;
};

}  // namespace

Result<std::string> TrayIndicator::icon_name_for(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t{image.width} * image.height * 4) {
        return err("tray image has no valid RGBA pixels");
    }
    const std::string name = pixels_name(image);
    const std::string file = icon_folder_ + "/" + name + ".png";
    if (std::filesystem::exists(file)) return name;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                 static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
    // Written aside and renamed, so that a tray host never reads half a file,
    // also while another run writes the same image.
    const std::string written = file + ".tmp-" + std::to_string(getpid());
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, written.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    std::error_code renamed;
    if (saved) std::filesystem::rename(written, file, renamed);
    if (!saved || renamed) {
        std::string text = error ? error->message : renamed ? renamed.message() : "unknown error";
        if (error) g_error_free(error);
        std::error_code ignored;
        std::filesystem::remove(written, ignored);
        return err("tray image cannot be written: " + text);
    }
    return name;
}

Result<void> TrayIndicator::build(const TraySpec& spec, std::function<void(const std::string&)> on_menu) {
    if (indicator_ != nullptr) return err("tray icon exists already");
    icon_folder_ = private_icon_folder();
    auto icon = icon_name_for(spec.image);
    if (!icon) return err(icon.error());
    on_menu_ = std::move(on_menu);
    menu_ = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (const TrayMenuItem& item : spec.menu) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(entry, item.enabled);
        g_signal_connect_data(
            entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                auto* link = static_cast<MenuLink*>(data);
                call_from_main([&] { (*link->on_menu)(link->id); });
            }),
            new MenuLink{item.id, &on_menu_}, [](gpointer data, GClosure*) { delete static_cast<MenuLink*>(data); },
            GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
        if (first == nullptr) first = entry;
    }
    gtk_widget_show_all(menu_);
    indicator_ = app_indicator_new_with_path(spec.id.c_str(), icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_folder_.c_str());
    if (indicator_ == nullptr) return err("tray icon cannot be created");
    id_ = spec.id;
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // The host shows the menu on a click; a middle click opens the first item.
    if (first != nullptr) app_indicator_set_secondary_activate_target(indicator_, first);
    set_tooltip(spec.tooltip);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

void TrayIndicator::set_image(const RgbaImage& image) {
    if (indicator_ == nullptr) return;
    auto icon = icon_name_for(image);
    if (icon) app_indicator_set_icon_full(indicator_, icon->c_str(), "Voxtrellis");
}

// A StatusNotifierItem's title is what hosts show on hovering.
void TrayIndicator::set_tooltip(const std::string& tooltip) {
    if (indicator_ != nullptr) app_indicator_set_title(indicator_, tooltip.c_str());
}

}  // namespace vox::platform::gtk
