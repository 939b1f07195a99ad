#pragma once
// Log-on programs in the current user's Run key: one string value per
// entry, holding a command line.
#include "platform/autostart_store.h"

namespace vox::platform {

inline constexpr const wchar_t* kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Win32AutostartStore : public AutostartStore {
public:
    Result<void> add_entry(const std::string& name, const std::vector<std::string>& arguments) override;
    Result<void> remove_entry(const std::string& name) override;
};

// The running executable's full path as the system reports it; an error text
// when it cannot.
Result<std::wstring> running_executable_path();

}  // namespace vox::platform
