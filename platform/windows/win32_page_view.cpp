#include "platform/windows/win32_page_view.h"

#include <nlohmann/json.hpp>

#include "core/shell/bridge_script.h"
#include "platform/windows/com_support.h"

namespace vox::platform::win32 {

namespace {

constexpr const char* bound_name = "__voxtrellisPost";

// Our document is handed over as text, so it has no address of its own; a
// document loaded from anywhere else (or a frame) gets no transport and so no
// bridge. The library cannot refuse a navigation; links, new windows and
// dropped files are stopped in the page instead.
const char* const transport_script = R"JS((function () {
  'use strict';
  if (window.top !== window || !/^(about|data):$/.test(location.protocol)) return;
  if (window.__voxtrellisKanal) return;
  Object.defineProperty(window, '__voxtrellisKanal', {
    value: Object.freeze({
      senden: function (id, text) {
        window.__voxtrellisPost(text).then(
          function (value) { window.__voxtrellisAnswer(id, true, value); },
          function (value) { window.__voxtrellisAnswer(id, false, value); });
      }
    })
  });
  document.addEventListener('click', function (e) {
    const link = e.target && e.target.closest && e.target.closest('a[href]');
    if (link && !link.getAttribute('href').startsWith('#')) e.preventDefault();
  }, true);
  window.open = function () { return null; };
  window.addEventListener('dragover', function (e) { e.preventDefault(); }, true);
  window.addEventListener('drop', function (e) { e.preventDefault(); }, true);
})();
)JS";

}  // namespace

std::string page_init_script() { return std::string(transport_script) + bridge_script; }

std::unique_ptr<PageView> PageView::create(const WebviewLibrary& library, HWND* parent, const std::string& document,
                                           std::function<void(CommandCall)> invoke, HostWindow& main_thread) {
    std::unique_ptr<PageView> made(new PageView(library, std::move(invoke), main_thread));
    made->view_ = library.create(0, parent);
    if (made->view_ == nullptr) return nullptr;
    library.bind(made->view_, bound_name, on_call, made.get());
    library.init(made->view_, page_init_script().c_str());
    library.set_html(made->view_, document.c_str());
    return made;
}

HWND PageView::widget() const {
    return static_cast<HWND>(library_.get_native_handle(view_, WebviewLibrary::widget_handle));
}

ICoreWebView2Controller* PageView::controller() const {
    return static_cast<ICoreWebView2Controller*>(
        library_.get_native_handle(view_, WebviewLibrary::browser_controller_handle));
}

void PageView::show_content(bool visible) {
    if (ICoreWebView2Controller* web_view = controller()) web_view->put_IsVisible(visible ? TRUE : FALSE);
}

void PageView::take_focus() {
    if (ICoreWebView2Controller* web_view = controller()) web_view->MoveFocus(move_focus_programmatic);
}

void PageView::follow_parent_move() {
    if (ICoreWebView2Controller* web_view = controller()) web_view->NotifyParentWindowPositionChanged();
}

// WebView2 takes only opaque colours and full transparency.
void PageView::set_background(const Rgba& colour) {
    ICoreWebView2Controller* web_view = controller();
    if (web_view == nullptr) return;
    ComPtr<ICoreWebView2Controller2> controller2;
    if (FAILED(web_view->QueryInterface(iid_core_web_view2_controller2, controller2.put_void()))) return;
    const BYTE alpha = colour.alpha == 0 ? 0 : 255;
    controller2->put_DefaultBackgroundColor(CoreWebView2Color{alpha, colour.red, colour.green, colour.blue});
}

void PageView::on_call(const char* id, const char* request, void* context) {
    if (id == nullptr || request == nullptr || context == nullptr) return;
    // The library calls from its own code: nothing may be thrown through it.
    call_from_main([&] { static_cast<PageView*>(context)->take_call(id, request); });
}

// The bound function gets its arguments as a JSON array; ours is one text,
// the bridge's message {id, cmd, args}.
void PageView::take_call(const std::string& id, const std::string& request) {
    const nlohmann::json arguments = nlohmann::json::parse(request, nullptr, false);
    nlohmann::json message;
    if (arguments.is_array() && !arguments.empty() && arguments[0].is_string()) {
        message = nlohmann::json::parse(arguments[0].get<std::string>(), nullptr, false);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        library_.return_result(view_, id.c_str(), 1, "\"ungültiger Aufruf\"");
        return;
    }
    auto answer = [this, id](bool resolved, std::string json) {
        main_thread_.post([this, id, resolved, json = std::move(json)] {
            library_.return_result(view_, id.c_str(), resolved ? 0 : 1, json.c_str());
        });
    };
    CommandCall call{message["cmd"].get<std::string>(), message.value("args", nlohmann::json::object()).dump(),
                     std::move(answer)};
    invoke_(std::move(call));
}

void PageView::deliver_event(const std::string& event, const std::string& payload_json) {
    const std::string script = "window.__voxtrellisEmit && window.__voxtrellisEmit(" + nlohmann::json(event).dump() +
                               ", " + payload_json + ");";
    library_.eval(view_, script.c_str());
}

}  // namespace vox::platform::win32
