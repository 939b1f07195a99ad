#include "platform/windows/win32_autostart_store.h"

#include <windows.h>

#include "platform/windows/command_line.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_error.h"

namespace vox::platform {

namespace {

// Opens the Run key, creating it when missing, and closes it again.
class RunKey {
public:
    RunKey() {
        status_ = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr);
    }
    ~RunKey() {
        if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    LSTATUS status() const { return status_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
    LSTATUS status_;
};

Error error_of(LSTATUS status) { return err(win32_error_text(static_cast<DWORD>(status))); }

}  // namespace

Result<std::wstring> running_executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return last_win32_error();
        // A path that filled the buffer may have been cut short.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

Result<void> Win32AutostartStore::add_entry(const std::string& name, const std::vector<std::string>& arguments) {
    RunKey key;
    if (key.status() != ERROR_SUCCESS) return error_of(key.status());
    auto program = running_executable_path();
    if (!program) return err(program.error());
    // The path goes in as the system gave it, without a round trip through
    // UTF-8 that could change a name the file system accepts.
    std::wstring data = L"\"" + *program + L"\"";
    for (const std::string& argument : arguments) data += L" " + wide_from_utf8(quoted_argument(argument));
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key.get(), wide_from_utf8(name).c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) return error_of(status);
    return {};
}

Result<void> Win32AutostartStore::remove_entry(const std::string& name) {
    RunKey key;
    if (key.status() != ERROR_SUCCESS) return error_of(key.status());
    const LSTATUS status = RegDeleteValueW(key.get(), wide_from_utf8(name).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return error_of(status);
    return {};
}

}  // namespace vox::platform
