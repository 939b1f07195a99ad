#include "platform/windows/win32_known_folders.h"

#include <windows.h>
// windows.h first: the shell header depends on it.
#include <knownfolders.h>
#include <shlobj.h>

namespace vox::platform {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::optional<std::filesystem::path> folder;
    // The path stays UTF-16, so no name is changed on the way.
    if (SUCCEEDED(result) && path) folder = std::filesystem::path(std::wstring(path));
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> Win32KnownFolders::roaming_app_data() {
    return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> Win32KnownFolders::profile() { return known_folder(FOLDERID_Profile); }

std::optional<std::filesystem::path> Win32KnownFolders::local_app_data() { return known_folder(FOLDERID_LocalAppData); }

}  // namespace vox::platform
