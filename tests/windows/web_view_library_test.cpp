// The web view library that cannot be loaded: the log names the DLL that is
// missing, read from the import tables of the library and of its DLLs.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/windows/dll_imports.h"
#include "platform/windows/webview_library.h"
#include "platform/windows/wide_text.h"

namespace vox::platform::win32 {
namespace {

std::wstring cases_folder() { return WebviewLibrary::program_folder() + L"web-view-cases\\"; }

std::vector<uint8_t> bytes_of(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(WebViewLibraryLoad, TheErrorNamesTheFileThatIsMissing) {
    const std::wstring empty_folder = cases_folder() + L"elsewhere\\";
    struct Case {
        std::wstring folder;
        std::string reason;
    } cases[] = {
        {cases_folder() + L"direct\\", "es fehlt vox_absent.dll"},
        {cases_folder() + L"indirect\\", "es fehlt vox_absent.dll (gebraucht von vox_middle.dll)"},
        {empty_folder, "die Datei fehlt in " + utf8_from_wide(empty_folder)},
    };
    for (const Case& c : cases) {
        auto loaded = WebviewLibrary::load(c.folder);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "libwebview.dll kann nicht geladen werden: " + c.reason);
    }
}

TEST(DllImports, AreReadFromTheImportTable) {
    const std::vector<std::string> imports = imported_dlls(bytes_of(cases_folder() + L"indirect\\libwebview.dll"));
    EXPECT_NE(std::find(imports.begin(), imports.end(), "vox_middle.dll"), imports.end());
    EXPECT_NE(std::find(imports.begin(), imports.end(), "KERNEL32.dll"), imports.end());
}

TEST(DllImports, AnythingButAWholeImageHasNone) {
    std::vector<uint8_t> image = bytes_of(cases_folder() + L"indirect\\libwebview.dll");
    ASSERT_GT(image.size(), 1024u);
    std::vector<uint8_t> no_signature = image;
    no_signature[0] = 'X';
    std::vector<uint8_t> far_header = image;
    far_header[0x3C] = far_header[0x3D] = far_header[0x3E] = far_header[0x3F] = 0xFF;
    const std::vector<std::vector<uint8_t>> broken = {
        {}, {'M', 'Z'}, no_signature, far_header, std::vector<uint8_t>(image.begin(), image.begin() + 512)};
    for (const auto& bytes : broken) EXPECT_TRUE(imported_dlls(bytes).empty()) << bytes.size();
}

TEST(DllImports, TheReasonNamesTheDllAndWhoNeedsIt) {
    struct Case {
        UnloadableDll dll;
        std::string text;
    } cases[] = {
        {{"MSVCP140.dll", "libwebview.dll", true, false, ""},
         "es fehlt MSVCP140.dll"},
        {{"VCRUNTIME140_1.dll", "MSVCP140.dll", false, false, ""},
         "es fehlt VCRUNTIME140_1.dll (gebraucht von MSVCP140.dll)"},
        {{"msvcp140.dll", "libwebview.dll", true, true, "Module not found. (os error 126)"},
         "msvcp140.dll lässt sich nicht laden: Module not found. (os error 126)"},
        {{"WebView2Loader.dll", "helper.dll", false, true, "Zugriff verweigert (os error 5)"},
         "WebView2Loader.dll (gebraucht von helper.dll) lässt sich nicht laden: Zugriff verweigert (os error 5)"},
    };
    for (const Case& c : cases) EXPECT_EQ(unloadable_text(c.dll), c.text);
}

}  // namespace
}  // namespace vox::platform::win32
