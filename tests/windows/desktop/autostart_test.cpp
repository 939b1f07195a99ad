#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "platform/windows/win32_autostart_store.h"

namespace vox::platform {
namespace {

std::optional<std::wstring> run_value(const wchar_t* name) {
    wchar_t data[4096];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKeyPath, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

// The test runs in a wine prefix of its own, so the Run key is its own too.
TEST(Win32AutostartStore, WritesReplacesAndRemovesTheRunValue) {
    Win32AutostartStore store;
    auto program = running_executable_path();
    ASSERT_TRUE(program) << program.error();
    const std::wstring expected = L"\"" + *program + L"\" --hidden";

    ASSERT_TRUE(store.add_entry("Voxtrellis", {"--hidden"}));
    ASSERT_TRUE(store.add_entry("Voxtrellis", {"--hidden"}));
    EXPECT_EQ(run_value(L"Voxtrellis"), expected);

    ASSERT_TRUE(store.remove_entry("Voxtrellis"));
    EXPECT_EQ(run_value(L"Voxtrellis"), std::nullopt);
    EXPECT_TRUE(store.remove_entry("Voxtrellis"));
}

// The name identifies the entry, whatever program another copy put there.
TEST(Win32AutostartStore, RemovesAnEntryOfAnotherCopy) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t other[] = L"\"C:\\Program Files\\Andere Kopie\\voxtrellis.exe\" --hidden";
    ASSERT_EQ(RegSetValueExW(key, L"Voxtrellis", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(Win32AutostartStore().remove_entry("Voxtrellis"));
    EXPECT_EQ(run_value(L"Voxtrellis"), std::nullopt);
}

// Arguments that need quoting come back as the program's runtime splits them.
TEST(Win32AutostartStore, QuotesArgumentsWithBlanks) {
    Win32AutostartStore store;
    auto program = running_executable_path();
    ASSERT_TRUE(program);
    ASSERT_TRUE(store.add_entry("VoxtrellisArgs", {"--hidden", "zwei Wörter"}));
    EXPECT_EQ(run_value(L"VoxtrellisArgs"), L"\"" + *program + L"\" --hidden \"zwei Wörter\"");
    ASSERT_TRUE(store.remove_entry("VoxtrellisArgs"));
}

}  // namespace
}  // namespace vox::platform
