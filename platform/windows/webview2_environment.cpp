#include "platform/windows/webview2_environment.h"

#include <windows.h>

#include <system_error>

#include "platform/windows/win32_known_folders.h"

namespace vox::platform::win32 {

namespace {

// WebView2's loader takes this variable over the folder the library asks for.
constexpr const wchar_t* data_folder_variable = L"WEBVIEW2_USER_DATA_FOLDER";
// Read when a view's controller is made; "0" is fully transparent.
constexpr const wchar_t* background_variable = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

std::optional<std::wstring> variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return value;
}

}  // namespace

std::optional<std::filesystem::path> web_view_data_folder() {
    auto local = Win32KnownFolders().local_app_data();
    if (!local) return std::nullopt;
    return *local / L"Voxtrellis" / L"WebView2";
}

void use_web_view_data_folder() {
    const auto folder = web_view_data_folder();
    if (!folder) return;
    // Made here, as WebView2 is not documented to make missing parents.
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    SetEnvironmentVariableW(data_folder_variable, folder->c_str());
}

TransparentNewViews::TransparentNewViews() : before_(variable(background_variable)) {
    SetEnvironmentVariableW(background_variable, L"0");
}

TransparentNewViews::~TransparentNewViews() {
    SetEnvironmentVariableW(background_variable, before_ ? before_->c_str() : nullptr);
}

}  // namespace vox::platform::win32
