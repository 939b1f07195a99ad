#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "core/util/utf16.h"
#include "platform/environment.h"

namespace vox::platform {

namespace {

std::u16string_view utf16_view(const wchar_t* text) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(text), std::char_traits<wchar_t>::length(text));
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
    const std::u16string wide_name = utf16_from_utf8(name);
    const auto* key = reinterpret_cast<const wchar_t*>(wide_name.c_str());
    std::u16string value(64, u'\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableW(key, reinterpret_cast<wchar_t*>(value.data()), DWORD(value.size()));
        if (length == 0) return std::nullopt;
        if (length < value.size()) {
            value.resize(length);
            return utf8_from_utf16(value);
        }
        // Too small: length is the size needed, the terminating zero included.
        value.resize(length);
    }
}

// main's argv is in the ANSI code page; the command line itself is UTF-16.
std::vector<std::string> command_line(int, char**) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (!arguments) return out;
    for (int i = 0; i < count; ++i) out.push_back(utf8_from_utf16(utf16_view(arguments[i])));
    LocalFree(arguments);
    return out;
}

}  // namespace vox::platform
