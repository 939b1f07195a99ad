// A stand-in for libwebview.dll where no WebView2 runtime exists: it makes a
// plain child window as the view and notes the thread and the COM apartment
// it was asked in, which is what WebView2 itself depends on. Like the real
// library it runs the thread's messages while a view is being made (and a
// quit message ends that), and it hands out a controller that notes what
// the host asks of it.
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/windows/webview2_controller.h"
#include "stand_in_views.h"

namespace {

using namespace vox::platform::win32;

std::mutex mutex;
std::vector<StandInView> views;
std::atomic<bool> refusing{false};

template <class Change>
void note(std::size_t index, Change change) {
    std::lock_guard lock(mutex);
    change(views[index]);
}

class Controller final : public ICoreWebView2Controller2 {
public:
    explicit Controller(std::size_t index) : index_(index) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, iid_core_web_view2_controller) &&
            !IsEqualIID(iid, iid_core_web_view2_controller2)) {
            return E_NOINTERFACE;
        }
        *out = static_cast<ICoreWebView2Controller2*>(this);
        AddRef();
        return S_OK;
    }
    // Owned by its view, which lives as long as the process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        note(index_, [&](StandInView& view) {
            ++view.visibility_changes;
            view.visible = visible ? 1 : 0;
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(CoreWebView2MoveFocusReason reason) override {
        if (reason == move_focus_programmatic) note(index_, [](StandInView& view) { ++view.focus_moves; });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        note(index_, [](StandInView& view) { ++view.position_notices; });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(CoreWebView2Color color) override {
        note(index_, [&](StandInView& view) {
            ++view.backgrounds;
            view.background[0] = color.A;
            view.background[1] = color.R;
            view.background[2] = color.G;
            view.background[3] = color.B;
        });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(CoreWebView2Color*) override { return E_NOTIMPL; }

private:
    std::size_t index_;
};

struct View {
    HWND parent = nullptr;
    HWND widget = nullptr;
    Controller* controller = nullptr;
};

void copy_variable(const wchar_t* name, wchar_t* out, DWORD capacity) {
    const DWORD length = GetEnvironmentVariableW(name, out, capacity);
    if (length == 0 || length >= capacity) out[0] = L'\0';
}

// What the library does while WebView2 makes the browser: the thread's
// messages run, and a quit message ends the wait without a view.
bool wait_for_browser() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) return false;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

}  // namespace

extern "C" {

__declspec(dllexport) int stand_in_views(StandInView* out, int capacity) {
    std::lock_guard lock(mutex);
    for (int i = 0; i < capacity && i < static_cast<int>(views.size()); ++i) out[i] = views[i];
    return static_cast<int>(views.size());
}

__declspec(dllexport) void stand_in_refuse_views(int refuse) { refusing = refuse != 0; }

__declspec(dllexport) void* webview_create(int, void* parent) {
    StandInView noted;
    noted.thread = GetCurrentThreadId();
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (SUCCEEDED(CoGetApartmentType(&type, &qualifier))) noted.apartment = type;
    noted.parent = *static_cast<HWND*>(parent);
    copy_variable(L"WEBVIEW2_USER_DATA_FOLDER", noted.data_folder, MAX_PATH);
    copy_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", noted.background_variable, 16);
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex);
        index = views.size();
        views.push_back(noted);
    }
    if (refusing) return nullptr;
    if (!wait_for_browser()) {
        note(index, [](StandInView& view) { view.quit_taken = true; });
        return nullptr;
    }
    auto* view = new View;
    view->parent = noted.parent;
    view->widget = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, view->parent, nullptr,
                                   nullptr, nullptr);
    view->controller = new Controller(index);
    // The library shows the browser once it is made, whatever its window.
    view->controller->put_IsVisible(TRUE);
    return view;
}

__declspec(dllexport) int webview_set_html(void*, const char*) { return 0; }
__declspec(dllexport) int webview_init(void*, const char*) { return 0; }
__declspec(dllexport) int webview_eval(void*, const char*) { return 0; }
__declspec(dllexport) int webview_bind(void*, const char*, void (*)(const char*, const char*, void*), void*) {
    return 0;
}
__declspec(dllexport) int webview_return(void*, const char*, int, const char*) { return 0; }
__declspec(dllexport) void* webview_get_native_handle(void* handle, int kind) {
    auto* view = static_cast<View*>(handle);
    switch (kind) {
        case 0:
            return view->parent;
        case 1:
            return view->widget;
        case 2:
            return static_cast<ICoreWebView2Controller*>(view->controller);
        default:
            return nullptr;
    }
}

}  // extern "C"
