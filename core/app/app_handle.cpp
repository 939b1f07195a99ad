#include "core/app/app_handle.h"

#include <atomic>

namespace vox {

namespace {
std::atomic<platform::Desktop*> handle{nullptr};
}

void set_app_handle(platform::Desktop* desktop) {
    platform::Desktop* unset = nullptr;
    handle.compare_exchange_strong(unset, desktop);
}

platform::Desktop* app_handle() { return handle.load(); }

void emit_event(const std::string& name, const nlohmann::ordered_json& payload) {
    platform::Desktop* desktop = app_handle();
    if (!desktop) return;
    desktop->emit(name, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void emit_bare_event(const std::string& name) { emit_event(name, nullptr); }

}  // namespace vox
