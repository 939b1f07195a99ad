// Looks at the program's windows from outside, as the user's desktop sees
// them. Prints one line per window of the program's classes:
//   <title>|<visible 0/1>|<client width>x<client height>|<x>,<y>|<style hex>|<extended style hex>
// or posts WM_CLOSE to the window with the given title, or prints the text
// of the message box with the given title as UTF-8 and presses its OK button.
//   window_probe list
//   window_probe close <title>
//   window_probe message <title>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool ours(HWND window) {
    wchar_t type[64] = {};
    GetClassNameW(window, type, 64);
    return std::wcscmp(type, L"Voxtrellis.Window") == 0;
}

BOOL CALLBACK print_window(HWND window, LPARAM) {
    if (!ours(window)) return TRUE;
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    RECT client{}, outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    std::printf("%ls|%d|%ldx%ld|%ld,%ld|%llx|%llx\n", title, IsWindowVisible(window) ? 1 : 0, client.right,
                client.bottom, outer.left, outer.top,
                static_cast<unsigned long long>(GetWindowLongPtrW(window, GWL_STYLE)),
                static_cast<unsigned long long>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    return TRUE;
}

struct Search {
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK find_titled(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (!ours(window) || std::wcscmp(title, search->title) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

BOOL CALLBACK add_static_text(HWND child, LPARAM data) {
    wchar_t type[16] = {};
    GetClassNameW(child, type, 16);
    if (_wcsicmp(type, L"Static") != 0) return TRUE;
    wchar_t text[2048] = {};
    GetWindowTextW(child, text, 2048);
    *reinterpret_cast<std::wstring*>(data) += text;
    return TRUE;
}

int answer_message_box(const wchar_t* title) {
    HWND box = FindWindowW(L"#32770", title);
    if (box == nullptr) return 1;
    std::wstring text;
    EnumChildWindows(box, add_static_text, reinterpret_cast<LPARAM>(&text));
    std::string utf8(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size() - 1, stdout);
    std::fputc('\n', stdout);
    return PostMessageW(box, WM_COMMAND, IDOK, 0) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"list") == 0) {
        EnumWindows(print_window, 0);
        return 0;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"close") == 0) {
        Search search{argv[2], nullptr};
        EnumWindows(find_titled, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr && PostMessageW(search.found, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"message") == 0) return answer_message_box(argv[2]);
    std::fputs("usage: window_probe list | window_probe close <title> | window_probe message <title>\n", stderr);
    return 2;
}
