#include "platform/windows/webview_library.h"

#include <windows.h>

#include <string>

#include "platform/windows/win32_error.h"

namespace vox::platform::win32 {

namespace {

std::wstring beside_executable(const wchar_t* name) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + name;
}

template <class F>
bool bind_function(HMODULE library, const char* name, F& target) {
    FARPROC found = GetProcAddress(library, name);
    if (found == nullptr) return false;
    target = reinterpret_cast<F>(reinterpret_cast<void*>(found));
    return true;
}

}  // namespace

Result<WebviewLibrary> WebviewLibrary::load() {
    // The full path keeps a file of the same name elsewhere on the search path
    // from being loaded instead; the library's own imports are found beside it.
    HMODULE library = LoadLibraryExW(beside_executable(file_name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        return err("libwebview.dll kann nicht geladen werden: " + win32_error_text(GetLastError()));
    }
    WebviewLibrary bound;
    const bool complete = bind_function(library, "webview_create", bound.create) &&
                          bind_function(library, "webview_set_html", bound.set_html) &&
                          bind_function(library, "webview_init", bound.init) &&
                          bind_function(library, "webview_eval", bound.eval) &&
                          bind_function(library, "webview_bind", bound.bind) &&
                          bind_function(library, "webview_return", bound.return_result) &&
                          bind_function(library, "webview_get_native_handle", bound.get_native_handle);
    if (!complete) {
        FreeLibrary(library);
        return err("libwebview.dll ist zu alt: ihr fehlen Funktionen, die Voxtrellis braucht");
    }
    return bound;
}

}  // namespace vox::platform::win32
