#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/util/path_text.h"
#include "platform/windows/win32_processes.h"

namespace vox::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path beside_this_program(const wchar_t* name) {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    return fs::path(own).parent_path() / name;
}

std::string helper() { return path_to_utf8(beside_this_program(L"win32_child_helper.exe")); }

// Polls as the download does, with a generous limit.
std::optional<uint32_t> wait_for_exit(ChildProcess& child) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = child.try_wait();
        if (!status) ADD_FAILURE() << status.error();
        if (!status || *status) return status ? *status : std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(Win32Processes, CollectsExitCodeAndErrorOutput) {
    Win32Processes processes;
    auto child = processes.spawn(helper(), {"exit", "22", "curl: (22) Fehler\nletzte Zeile\n"});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(wait_for_exit(**child), 22u);
    EXPECT_EQ((*child)->error_output(), "curl: (22) Fehler\nletzte Zeile\n");
    EXPECT_EQ((*child)->try_wait()->value_or(0), 22u);
}

// Nobody reads while the child runs, yet it never blocks on a full pipe.
TEST(Win32Processes, DrainsAChattyChild) {
    Win32Processes processes;
    auto child = processes.spawn(helper(), {"flood", "1048576"});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(wait_for_exit(**child), 0u);
    EXPECT_EQ((*child)->error_output().size(), 1048576u);
}

TEST(Win32Processes, ArgumentsArriveAsGiven) {
    const std::vector<std::string> args = {
        "--output",  "C:\\Users\\Jörg Müller\\models\\a b.part", "", "say \"hi\"", "trail\\", "back\\\\\"slash",
        "tab\there", "https://example.invalid/x?y=1&z=2"};
    std::vector<std::string> with_mode = {"args"};
    with_mode.insert(with_mode.end(), args.begin(), args.end());
    Win32Processes processes;
    auto child = processes.spawn(helper(), with_mode);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(wait_for_exit(**child), 0u);
    std::string expected;
    for (const std::string& arg : args) expected += arg + std::string(1, '\0');
    EXPECT_EQ((*child)->error_output(), expected);
}

TEST(Win32Processes, TerminateEndsTheChildWithCodeOne) {
    Win32Processes processes;
    auto child = processes.spawn(helper(), {"sleep"});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ((*child)->try_wait()->has_value(), false);
    ASSERT_TRUE((*child)->terminate());
    EXPECT_EQ((*child)->try_wait()->value_or(0), 1u);
    EXPECT_TRUE((*child)->terminate());
    EXPECT_EQ((*child)->error_output(), "");
}

TEST(Win32Processes, AMissingProgramIsAnErrorWithTheSystemsText) {
    Win32Processes processes;
    auto child = processes.spawn("C:\\gibt-es-nicht\\curl.exe", {"--version"});
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().find("(os error 2)"), std::string::npos) << child.error();
}

// The job ends a child when the program that started it ends, even without
// any orderly shutdown.
TEST(Win32Processes, AChildEndsWithTheProgramThatStartedIt) {
    const fs::path folder = fs::temp_directory_path() / ("vox-job-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder);
    const fs::path pid_file = folder / "grandchild.pid";
    Win32Processes processes;
    auto spawner = processes.spawn(helper(), {"spawn", path_to_utf8(pid_file)});
    ASSERT_TRUE(spawner) << spawner.error();
    EXPECT_EQ(wait_for_exit(**spawner), 0u);
    DWORD pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_NE(pid, 0u);
    HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Gone already, or going: either way it must not outlive the spawner.
    if (grandchild) {
        EXPECT_EQ(WaitForSingleObject(grandchild, 60'000), WAIT_OBJECT_0);
        CloseHandle(grandchild);
    }
    fs::remove_all(folder);
}

TEST(Win32Processes, OpeningAMissingFolderFails) {
    Win32Processes processes;
    EXPECT_FALSE(processes.open_folder("C:\\gibt-es-nicht\\models"));
}

}  // namespace
}  // namespace vox::platform
