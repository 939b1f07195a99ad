// A child for the process tests; the first argument says what it does:
//   exit CODE TEXT   writes TEXT to standard error and ends with CODE
//   flood BYTES      writes that many bytes to standard error, ends with 0
//   sleep            waits forever
//   args             writes each argument it received, ended by a zero byte
//   pid PATH         writes its process id to PATH, then waits forever
//   spawn PATH       starts "pid PATH" through the process service, waits
//                    until PATH exists and ends without ending its child
#include <windows.h>
// windows.h first: the shell header depends on it.
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/util/path_text.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_processes.h"

namespace {

using vox::platform::utf8_from_wide;

std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return args;
}

void write_error(const std::string& bytes) {
    DWORD written = 0;
    std::size_t done = 0;
    while (done < bytes.size() && WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data() + done,
                                            static_cast<DWORD>(bytes.size() - done), &written, nullptr)) {
        done += written;
    }
}

int spawn_and_leave(const std::string& path) {
    wchar_t own_path[MAX_PATH];
    GetModuleFileNameW(nullptr, own_path, MAX_PATH);
    vox::platform::Win32Processes processes;
    auto child = processes.spawn(utf8_from_wide(own_path), {"pid", path});
    if (!child) return 2;
    while (!std::filesystem::exists(vox::path_from_utf8(path))) Sleep(10);
    // Ends at once: no destructor ends the child, only the job's closing.
    ExitProcess(0);
}

}  // namespace

int main() {
    const std::vector<std::string> args = arguments();
    if (args.empty()) return 100;
    const std::string& mode = args[0];
    if (mode == "exit" && args.size() == 3) {
        write_error(args[2]);
        return std::atoi(args[1].c_str());
    }
    if (mode == "flood" && args.size() == 2) {
        write_error(std::string(std::strtoul(args[1].c_str(), nullptr, 10), 'x'));
        return 0;
    }
    if (mode == "args") {
        for (std::size_t i = 1; i < args.size(); ++i) write_error(args[i] + std::string(1, '\0'));
        return 0;
    }
    if (mode == "pid" && args.size() == 2) {
        // Written whole under another name first: the reader sees all or nothing.
        const std::filesystem::path path = vox::path_from_utf8(args[1]);
        const std::filesystem::path temp = vox::path_from_utf8(args[1] + ".tmp");
        std::ofstream(temp) << GetCurrentProcessId();
        std::filesystem::rename(temp, path);
    }
    if (mode == "spawn" && args.size() == 2) return spawn_and_leave(args[1]);
    if (mode == "sleep" || mode == "pid") Sleep(INFINITE);
    return 100;
}
