#include "platform/windows/win32_single_instance.h"

#include <windows.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32_host_window.h"

namespace vox::platform::win32 {

namespace {

constexpr const wchar_t* mutex_name = L"Local\\org.voxtrellis.desktop.instance";
// The running instance may still be starting when we look for its window.
constexpr auto find_window_for = std::chrono::seconds(10);
constexpr UINT hand_over_timeout_ms = 15000;

std::string current_folder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, folder.data());
    folder.resize(length < size ? length : 0);
    return utf8_from_wide(folder);
}

HWND running_instance_window() {
    const auto deadline = std::chrono::steady_clock::now() + find_window_for;
    for (;;) {
        HWND found = FindWindowW(HostWindow::class_name, HostWindow::instance_title);
        if (found != nullptr || std::chrono::steady_clock::now() >= deadline) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void hand_over(const std::vector<std::string>& args) {
    HWND running = running_instance_window();
    if (running == nullptr) return;
    DWORD process = 0;
    GetWindowThreadProcessId(running, &process);
    // We were started by the user and may bring a window forward; the running
    // instance may do so only with our leave.
    AllowSetForegroundWindow(process);
    const std::string message = second_start_message(args, current_folder());
    COPYDATASTRUCT data{};
    data.dwData = HostWindow::second_start_tag;
    data.cbData = static_cast<DWORD>(message.size());
    data.lpData = const_cast<char*>(message.data());
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, hand_over_timeout_ms,
                        &answer);
}

}  // namespace

bool claim_single_instance(const std::vector<std::string>& args) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name);
    const DWORD error = GetLastError();
    if (mutex == nullptr) return true;  // no guard is better than no program
    if (error != ERROR_ALREADY_EXISTS) return true;
    CloseHandle(mutex);
    hand_over(args);
    return false;
}

std::string second_start_message(const std::vector<std::string>& args, const std::string& cwd) {
    return nlohmann::json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void read_second_start(const std::string& message, std::vector<std::string>& args, std::string& cwd) {
    const nlohmann::json start = nlohmann::json::parse(message, nullptr, false);
    if (!start.is_object()) return;
    if (start.contains("args") && start["args"].is_array()) {
        for (const auto& arg : start["args"]) {
            if (arg.is_string()) args.push_back(arg.get<std::string>());
        }
    }
    if (start.contains("cwd") && start["cwd"].is_string()) cwd = start["cwd"].get<std::string>();
}

}  // namespace vox::platform::win32
