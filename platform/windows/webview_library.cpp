#include "platform/windows/webview_library.h"

#include <windows.h>

#include <string>

#include "platform/windows/dll_imports.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_error.h"

namespace vox::platform::win32 {

namespace {

template <class F>
bool bind_function(HMODULE library, const char* name, F& target) {
    FARPROC found = GetProcAddress(library, name);
    if (found == nullptr) return false;
    target = reinterpret_cast<F>(reinterpret_cast<void*>(found));
    return true;
}

// The system only says that some module was not found; which one is what
// the user needs to know.
std::string load_failure(const std::wstring& folder, DWORD error) {
    const std::wstring path = folder + WebviewLibrary::file_name;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return "die Datei fehlt in " + utf8_from_wide(folder);
    }
    if (auto unloadable = find_unloadable_import(path)) return unloadable_text(*unloadable);
    return win32_error_text(error);
}

}  // namespace

std::wstring WebviewLibrary::program_folder() {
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
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

Result<WebviewLibrary> WebviewLibrary::load(const std::wstring& folder) {
    // The full path keeps a file of the same name elsewhere on the search path
    // from being loaded instead; the library's own imports are found beside it.
    const std::wstring path = folder + file_name;
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        const DWORD error = GetLastError();
        return err("libwebview.dll kann nicht geladen werden: " + load_failure(folder, error));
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
