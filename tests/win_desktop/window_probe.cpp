// Looks at the program's windows from outside, as the user's desktop sees
// them. Prints one line per window of the program's classes:
//   <title>|<visible 0/1>|<client width>x<client height>|<x>,<y>|<style hex>|<extended style hex>
// or posts WM_CLOSE to the window with the given title.
//   window_probe list
//   window_probe close <title>
#include <windows.h>

#include <cstdio>
#include <cwchar>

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
    std::fputs("usage: window_probe list | window_probe close <title>\n", stderr);
    return 2;
}
