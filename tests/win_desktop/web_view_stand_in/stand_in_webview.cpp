// A stand-in for libwebview.dll where no WebView2 runtime exists: it makes a
// plain child window as the view and notes the thread and the COM apartment
// it was asked in, which is what WebView2 itself depends on.
#include <objbase.h>
#include <windows.h>

#include <mutex>
#include <vector>

#include "stand_in_views.h"

namespace {

std::mutex mutex;
std::vector<StandInView> views;

struct View {
    HWND widget = nullptr;
};

}  // namespace

extern "C" {

__declspec(dllexport) int stand_in_views(StandInView* out, int capacity) {
    std::lock_guard lock(mutex);
    for (int i = 0; i < capacity && i < static_cast<int>(views.size()); ++i) out[i] = views[i];
    return static_cast<int>(views.size());
}

__declspec(dllexport) void* webview_create(int, void* parent) {
    StandInView noted;
    noted.thread = GetCurrentThreadId();
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (SUCCEEDED(CoGetApartmentType(&type, &qualifier))) noted.apartment = type;
    {
        std::lock_guard lock(mutex);
        views.push_back(noted);
    }
    auto* view = new View;
    view->widget = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                   *static_cast<HWND*>(parent), nullptr, nullptr, nullptr);
    return view;
}

__declspec(dllexport) int webview_set_html(void*, const char*) { return 0; }
__declspec(dllexport) int webview_init(void*, const char*) { return 0; }
__declspec(dllexport) int webview_eval(void*, const char*) { return 0; }
__declspec(dllexport) int webview_bind(void*, const char*, void (*)(const char*, const char*, void*), void*) {
    return 0;
}
__declspec(dllexport) int webview_return(void*, const char*, int, const char*) { return 0; }
__declspec(dllexport) void* webview_get_native_handle(void* view, int) { return static_cast<View*>(view)->widget; }

}  // extern "C"
