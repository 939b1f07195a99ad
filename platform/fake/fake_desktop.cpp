#include "platform/fake/fake_desktop.h"

#include <algorithm>

namespace vox::platform {

void FakeDesktop::emit(const std::string& event, const std::string& payload_json) {
    {
        std::unique_lock lock(mutex_);
        if (gate_state_ == Gate::ArmedForNext) {
            gate_state_ = Gate::Holding;
            gate_.notify_all();
            gate_.wait(lock, [&] { return gate_state_ == Gate::Released; });
            gate_state_ = Gate::Open;
        }
    }
    record({DesktopCall::Kind::Emit, event, payload_json, {}, 0});
}

bool FakeDesktop::has_tray_icon(const std::string& id) {
    record({DesktopCall::Kind::HasTrayIcon, id, {}, {}, 0});
    std::lock_guard lock(mutex_);
    return std::find(tray_icons_.begin(), tray_icons_.end(), id) != tray_icons_.end();
}

void FakeDesktop::set_tray_image(const std::string& id, const RgbaImage& image) {
    record({DesktopCall::Kind::SetTrayImage, id, {}, image, 0});
}

void FakeDesktop::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
    record({DesktopCall::Kind::SetTrayTooltip, id, tooltip, {}, 0});
}

void FakeDesktop::show_topmost_no_activate(WindowHandle window) {
    record({DesktopCall::Kind::ShowTopmost, {}, {}, {}, window});
}

void FakeDesktop::hide_window(WindowHandle window) { record({DesktopCall::Kind::Hide, {}, {}, {}, window}); }

void FakeDesktop::add_tray_icon(const std::string& id) {
    std::lock_guard lock(mutex_);
    tray_icons_.push_back(id);
}

void FakeDesktop::remove_tray_icon(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::erase(tray_icons_, id);
}

std::vector<DesktopCall> FakeDesktop::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeDesktop::events(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> payloads;
    for (const DesktopCall& call : calls_) {
        if (call.kind == DesktopCall::Kind::Emit && call.name == name) payloads.push_back(call.text);
    }
    return payloads;
}

void FakeDesktop::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void FakeDesktop::hold_next_emit() {
    std::lock_guard lock(mutex_);
    gate_state_ = Gate::ArmedForNext;
}

void FakeDesktop::wait_until_held() {
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [&] { return gate_state_ == Gate::Holding; });
}

void FakeDesktop::release_held() {
    std::lock_guard lock(mutex_);
    gate_state_ = Gate::Released;
    gate_.notify_all();
}

void FakeDesktop::record(DesktopCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

}  // namespace vox::platform
