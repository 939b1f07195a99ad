#pragma once
// What WebView2 takes from the process's environment when a view is made:
// the folder of its cache and storage, and the colour a new view starts with.
#include <filesystem>
#include <optional>
#include <string>

namespace vox::platform::win32 {

// %LOCALAPPDATA%\Voxtrellis\WebView2: a cache, so local rather than roaming,
// and under the program's own name rather than the web view library's
// default (the roaming folder, named after the executable). The uninstaller
// removes this very folder. None when the system knows no local folder.
std::optional<std::filesystem::path> web_view_data_folder();

// Before the first view: WebView2 keeps its data in that folder from then on
// (created here). Without the folder the library's default stays.
void use_web_view_data_folder();

// While it lives, a view made starts fully transparent, before its own
// background can be set; the variable's earlier state comes back afterwards.
class TransparentNewViews {
public:
    TransparentNewViews();
    ~TransparentNewViews();
    TransparentNewViews(const TransparentNewViews&) = delete;
    TransparentNewViews& operator=(const TransparentNewViews&) = delete;

private:
    std::optional<std::wstring> before_;
};

}  // namespace vox::platform::win32
