#pragma once
// The web view library libwebview.dll (the webview project's C library with
// its WebView2 loader built in), loaded at run time from the executable's
// folder. Only the functions the desktop host calls are bound, declared from
// the library's documented C interface.
#include <string>

#include "core/util/result.h"

namespace vox::platform::win32 {

struct WebviewLibrary {
    using View = void*;
    using BindCallback = void (*)(const char* id, const char* request, void* context);

    // A child view in the window whose handle parent points to; null when the
    // view cannot be created (for instance without a WebView2 runtime).
    View (*create)(int debug, void* parent) = nullptr;
    int (*set_html)(View view, const char* html) = nullptr;
    int (*init)(View view, const char* script) = nullptr;
    int (*eval)(View view, const char* script) = nullptr;
    int (*bind)(View view, const char* name, BindCallback callback, void* context) = nullptr;
    // status 0 resolves the page's promise with the JSON text, any other
    // value rejects it.
    int (*return_result)(View view, const char* id, int status, const char* json) = nullptr;
    // kind 1: the window that holds the browser inside the parent; kind 2:
    // WebView2's controller (ICoreWebView2Controller), owned by the view.
    void* (*get_native_handle)(View view, int kind) = nullptr;

    static constexpr int widget_handle = 1;
    static constexpr int browser_controller_handle = 2;
    static constexpr const wchar_t* file_name = L"libwebview.dll";

    // The executable's folder, ending in a separator.
    static std::wstring program_folder();
    // Loads the library from the folder (ending in a separator); the error is
    // German text for the log and names the DLL that is missing.
    static Result<WebviewLibrary> load(const std::wstring& folder);
};

}  // namespace vox::platform::win32
