#pragma once
// The test programs' side of the stand-in web view library: where it lies
// and what it noted.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/webview_library.h"
#include "tests/win_desktop/web_view_stand_in/stand_in_views.h"

namespace vox {

// The build puts the real library beside the test program, so the stand-in
// has a folder of its own and is found by its full path.
inline std::wstring stand_in_folder() {
    return platform::win32::WebviewLibrary::program_folder() + L"web-view-stand-in\\";
}

// Loaded as the host loads it: the same module.
inline HMODULE stand_in_module() {
    return LoadLibraryExW((stand_in_folder() + L"libwebview.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <class Function>
Function stand_in_function(const char* name) {
    HMODULE stand_in = stand_in_module();
    if (stand_in == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(stand_in, name)));
}

// Every view it was asked for in this process, oldest first.
inline std::vector<StandInView> stand_in_views() {
    auto noted = stand_in_function<StandInViews>("stand_in_views");
    if (noted == nullptr) return {};
    std::vector<StandInView> views(noted(nullptr, 0));
    noted(views.data(), static_cast<int>(views.size()));
    return views;
}

// The views asked for after the first `before` ones.
inline std::vector<StandInView> stand_in_views_since(std::size_t before) {
    std::vector<StandInView> all = stand_in_views();
    if (before >= all.size()) return {};
    return std::vector<StandInView>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

inline void stand_in_refuse_views(bool refuse) {
    if (auto set = stand_in_function<StandInRefuseViews>("stand_in_refuse_views")) set(refuse ? 1 : 0);
}

}  // namespace vox
