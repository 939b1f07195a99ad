#pragma once
// The page side of the core: a script injected into our pages before their
// own gives them window.__VOXTRELLIS__ with invoke (a promise answered by the
// core) and listen (the core's events); calls travel over a script message
// handler, answers and events come back as script evaluations.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/desktop_host.h"

namespace vox::platform::gtk {

// Installs the bridge script and the message handler in a new view's content
// manager, and keeps the view on our pages: other addresses, new windows and
// dropped files are refused.
void attach_bridge(WebKitWebView* view, std::function<void(CommandCall)> invoke);

// Main thread: hands an event to the listeners of one page.
void deliver_event(WebKitWebView* view, const std::string& event, const std::string& payload_json);

}  // namespace vox::platform::gtk
