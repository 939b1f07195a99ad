#include "platform/fake/desktop_host_fake.h"

#include <algorithm>

namespace vox::platform {

void FakeDesktopHost::emit(const std::string& event, const std::string& payload_json) {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload_json);
}

bool FakeDesktopHost::has_tray_icon(const std::string& id) {
    std::lock_guard lock(mutex);
    return tray && tray->id == id;
}

void FakeDesktopHost::set_tray_image(const std::string& id, const RgbaImage& image) {
    std::lock_guard lock(mutex);
    if (tray && tray->id == id) tray->image = image;
}

void FakeDesktopHost::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
    std::lock_guard lock(mutex);
    if (tray && tray->id == id) tray->tooltip = tooltip;
}

WindowHandle FakeDesktopHost::handle_of(const std::string& label) const {
    auto at = std::find(labels_.begin(), labels_.end(), label);
    return at == labels_.end() ? 0 : static_cast<WindowHandle>(at - labels_.begin() + 1);
}

void FakeDesktopHost::show_topmost_no_activate(WindowHandle handle) {
    std::lock_guard lock(mutex);
    if (handle == 0 || handle > labels_.size()) return;
    const std::string& label = labels_[handle - 1];
    windows[label].visible = true;
    windows[label].topmost = true;
    calls.push_back("topmost " + label);
}

void FakeDesktopHost::hide_window(WindowHandle handle) {
    std::lock_guard lock(mutex);
    if (handle == 0 || handle > labels_.size()) return;
    const std::string& label = labels_[handle - 1];
    windows[label].visible = false;
    calls.push_back("hide " + label);
}

bool FakeDesktopHost::claim_single_instance(const std::vector<std::string>&,
                                            std::function<void(std::vector<std::string>, std::string)>) {
    return !another_instance_runs;
}

Result<void> FakeDesktopHost::build(const AppContext& context, HostHandlers given) {
    handlers = std::move(given);
    for (const WindowSpec& spec : context.windows) {
        labels_.push_back(spec.label);
        Window window;
        window.spec = spec;
        window.visible = spec.visible;
        windows[spec.label] = window;
    }
    return {};
}

int FakeDesktopHost::run() {
    if (handlers.setup) {
        auto ready = handlers.setup();
        if (!ready) return 101;
    }
    if (handlers.run_event && exit_code) handlers.run_event({RunEvent::Kind::exit, exit_code});
    return exit_code.value_or(0);
}

void FakeDesktopHost::request_exit(int code) {
    if (exit_code) return;
    exit_code = code;
    if (handlers.run_event) handlers.run_event({RunEvent::Kind::exit_requested, code});
}

Result<void> FakeDesktopHost::build_tray(const TraySpec& spec) {
    if (tray_error) return err(*tray_error);
    std::lock_guard lock(mutex);
    tray = spec;
    return {};
}

bool FakeDesktopHost::has_window(const std::string& label) { return windows.count(label) != 0; }

Result<std::optional<Monitor>> FakeDesktopHost::primary_monitor() { return monitor; }

Result<FakeDesktopHost::Window*> FakeDesktopHost::find(const std::string& label) {
    auto found = windows.find(label);
    if (found == windows.end()) return err("no window " + label);
    return &found->second;
}

Result<void> FakeDesktopHost::set_position(const std::string& label, int32_t x, int32_t y) {
    auto window = find(label);
    if (!window) return err(window.error());
    (*window)->position = std::make_pair(x, y);
    return {};
}

Result<void> FakeDesktopHost::set_ignore_cursor_events(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    (*window)->ignores_cursor = true;
    return {};
}

Result<WindowHandle> FakeDesktopHost::native_handle(const std::string& label) {
    if (!windows.count(label)) return err("no window " + label);
    return handle_of(label);
}

void FakeDesktopHost::make_tool_window(WindowHandle handle) {
    std::lock_guard lock(mutex);
    if (handle == 0 || handle > labels_.size()) return;
    windows[labels_[handle - 1]].tool_window = true;
}

Result<void> FakeDesktopHost::show(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    std::lock_guard lock(mutex);
    (*window)->visible = true;
    calls.push_back("show " + label);
    return {};
}

Result<void> FakeDesktopHost::unminimize(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    std::lock_guard lock(mutex);
    (*window)->minimized = false;
    calls.push_back("unminimize " + label);
    return {};
}

Result<void> FakeDesktopHost::focus(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    std::lock_guard lock(mutex);
    (*window)->focused = true;
    calls.push_back("focus " + label);
    return {};
}

Result<void> FakeDesktopHost::hide(const std::string& label) {
    auto window = find(label);
    if (!window) return err(window.error());
    std::lock_guard lock(mutex);
    (*window)->visible = false;
    calls.push_back("hide " + label);
    return {};
}

}  // namespace vox::platform
