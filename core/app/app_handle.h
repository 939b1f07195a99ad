#pragma once
// The running desktop application, once its setup has stored it. Every event
// to the pages goes through here; before the handle is set nothing is sent.
#include <nlohmann/json.hpp>
#include <string>

#include "platform/desktop.h"

namespace vox {

// Stores the handle; only the first call counts.
void set_app_handle(platform::Desktop* desktop);
// The handle, or nullptr while it is not set.
platform::Desktop* app_handle();

// Sends the event with its payload to every window; dropped while the handle
// is not set. The caller never learns whether it went out.
void emit_event(const std::string& name, const nlohmann::ordered_json& payload);
// The same with JSON null as payload.
void emit_bare_event(const std::string& name);

}  // namespace vox
