// Looks at the program's windows from outside, as the user's desktop sees
// them. Prints one line per window of the program's classes:
//   <title>|<visible 0/1>|<client width>x<client height>|<x>,<y>|<style hex>|<extended style hex>
// or posts WM_CLOSE to the window with the given title, or prints the text
// of the message box with the given title as UTF-8 and presses its OK button;
// or, as the application the user works in, holds the focus while the
// program's message box appears (see hold_focus).
//   window_probe list
//   window_probe close <title>
//   window_probe message <title>
//   window_probe focus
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

// Handles what came for the probe's own window, then waits a moment for more.
void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
}

// Checks until it holds, handling messages between checks; false after about
// five minutes, which only a stuck program takes.
template <typename Check>
bool poll(Check check) {
    for (int round = 0; round < 3000; ++round) {
        if (check()) return true;
        pump();
    }
    return false;
}

std::wstring title_of(HWND window) {
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    return title;
}

// Makes a window titled "Arbeit" the foreground window and prints "bereit";
// once the message box titled "Voxtrellis" is on the screen and its thread
// has handled all it had to do, prints "Vordergrund: " and the foreground
// window's title; then activates the box, as a click on it does, and prints
// "aktiviert" once it is the foreground window.
int hold_focus() {
    WNDCLASSW type{};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"Voxtrellis.Probe";
    RegisterClassW(&type);
    HWND own = CreateWindowW(type.lpszClassName, L"Arbeit", WS_OVERLAPPEDWINDOW, 40, 40, 400, 300, nullptr, nullptr,
                             type.hInstance, nullptr);
    ShowWindow(own, SW_SHOW);
    SetForegroundWindow(own);
    if (!poll([&] { return GetForegroundWindow() == own; })) {
        std::puts("nicht im Vordergrund");
        return 1;
    }
    std::puts("bereit");
    std::fflush(stdout);
    HWND box = nullptr;
    if (!poll([&] {
            box = FindWindowW(L"#32770", L"Voxtrellis");
            return box != nullptr && IsWindowVisible(box);
        })) {
        std::puts("kein Kasten");
        return 1;
    }
    // Whatever the box's showing does happens before its thread handles the
    // next message sent to it.
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_NORMAL, 300000, &result)) {
        std::puts("Kasten antwortet nicht");
        return 1;
    }
    std::printf("Vordergrund: %ls\n", title_of(GetForegroundWindow()).c_str());
    std::fflush(stdout);
    if (!poll([&] {
            SetForegroundWindow(box);
            return GetForegroundWindow() == box;
        })) {
        std::puts("nicht aktivierbar");
        return 1;
    }
    std::puts("aktiviert");
    return 0;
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
    if (argc == 2 && std::wcscmp(argv[1], L"focus") == 0) return hold_focus();
    std::fputs("usage: window_probe list | close <title> | message <title> | focus\n", stderr);
    return 2;
}
