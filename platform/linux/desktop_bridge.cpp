#include "platform/linux/desktop_bridge.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "core/shell/bridge_script.h"
#include "platform/linux/desktop_main_loop.h"
#include "platform/linux/desktop_page_scheme.h"

namespace vox::platform::gtk {

namespace {

void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Answers travel back to the page that asked, on the main thread.
std::function<void(bool, std::string)> answer_into(WebKitWebView* view, std::string id) {
    g_object_ref(view);
    auto keep = std::shared_ptr<WebKitWebView>(view, [](WebKitWebView* v) { run_on_main([v] { g_object_unref(v); }); });
    return [keep, id = std::move(id)](bool resolved, std::string json) {
        run_on_main([keep, id, resolved, json = std::move(json)] {
            if (!is_own_page(webkit_web_view_get_uri(keep.get()))) return;
            evaluate(keep.get(), "window.__voxtrellisAnswer && window.__voxtrellisAnswer(" + nlohmann::json(id).dump() +
                                     ", " + (resolved ? "true" : "false") + ", " + json + ");");
        });
    };
}

struct BridgeLink {
    WebKitWebView* view;
    std::function<void(CommandCall)> invoke;
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* link = static_cast<BridgeLink*>(data);
    if (!is_own_page(webkit_web_view_get_uri(link->view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_string() || !message.contains("cmd") ||
        !message["cmd"].is_string()) {
        return;
    }
    CommandCall call{message["cmd"].get<std::string>(), message.value("args", nlohmann::json::object()).dump(),
                     answer_into(link->view, message["id"].get<std::string>())};
    call_from_main([&] { link->invoke(std::move(call)); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_own_page(uri)) return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void attach_bridge(WebKitWebView* view, std::function<void(CommandCall)> invoke) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    auto* link = new BridgeLink{view, std::move(invoke)};
    g_signal_connect_data(
        content, "script-message-received::voxtrellis", G_CALLBACK(on_message), link,
        [](gpointer data, GClosure*) { delete static_cast<BridgeLink*>(data); }, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler(content, "voxtrellis");
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

void deliver_event(WebKitWebView* view, const std::string& event, const std::string& payload_json) {
    if (!is_own_page(webkit_web_view_get_uri(view))) return;
    evaluate(view, "window.__voxtrellisEmit && window.__voxtrellisEmit(" + nlohmann::json(event).dump() + ", " +
                       payload_json + ");");
}

}  // namespace vox::platform::gtk
