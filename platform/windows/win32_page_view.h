#pragma once
// One page in a window through the web view library: the page handed over as
// a whole document, the bridge installed before the page's own script, calls
// carried by a bound function and answered through the library's return,
// events sent as script evaluations. Main thread only, except answers.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/desktop_host.h"
#include "platform/windows/webview2_controller.h"
#include "platform/windows/webview_library.h"
#include "platform/windows/win32_host_window.h"

namespace vox::platform::win32 {

class PageView {
public:
    // Null when the library cannot create a view in the window (parent points
    // to its handle).
    static std::unique_ptr<PageView> create(const WebviewLibrary& library, HWND* parent, const std::string& document,
                                            std::function<void(CommandCall)> invoke, HostWindow& main_thread);
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // The window the library put the browser in, to be sized with the parent.
    HWND widget() const;
    void deliver_event(const std::string& event, const std::string& payload_json);

    // What a host window tells WebView2, as WebView2's own hosts do: whether
    // the page can be seen (hidden or minimized, it stops drawing and takes
    // a fresh frame when shown again), the keyboard focus moved into the
    // page, that the parent moved (popups such as a select's open at the new
    // place), and the colour under the page. Nothing without a controller.
    void show_content(bool visible);
    void take_focus();
    void follow_parent_move();
    void set_background(const Rgba& colour);

private:
    PageView(const WebviewLibrary& library, std::function<void(CommandCall)> invoke, HostWindow& main_thread)
        : library_(library), invoke_(std::move(invoke)), main_thread_(main_thread) {}
    ICoreWebView2Controller* controller() const;
    static void on_call(const char* id, const char* request, void* context);
    void take_call(const std::string& id, const std::string& request);

    const WebviewLibrary& library_;
    WebviewLibrary::View view_ = nullptr;
    std::function<void(CommandCall)> invoke_;
    HostWindow& main_thread_;
};

// The script installed in every document before its own: the bridge's
// transport over the bound function, then the shared bridge script.
std::string page_init_script();

}  // namespace vox::platform::win32
