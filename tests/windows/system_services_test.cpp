#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/store/data_dir.h"
#include "core/store/wall_clock.h"
#include "core/util/named_thread.h"
#include "platform/windows/install_backends.h"
#include "platform/windows/stack_thread_win32.h"
#include "platform/windows/win32_file_flush.h"
#include "platform/windows/win32_known_folders.h"
#include "platform/windows/win32_priority.h"
#include "platform/windows/win32_system_clock.h"
#include "tests/support/test_environment.h"

namespace vox::platform {
namespace {

TEST(Win32SystemClock, CountsMillisecondsSince1970RoundingDown) {
    constexpr uint64_t epoch = 116'444'736'000'000'000;
    EXPECT_EQ(unix_ms_from_file_time(epoch), 0);
    EXPECT_EQ(unix_ms_from_file_time(epoch + 9'999), 0);
    EXPECT_EQ(unix_ms_from_file_time(epoch + 10'000), 1);
    EXPECT_EQ(unix_ms_from_file_time(epoch - 1), -1);
    EXPECT_EQ(unix_ms_from_file_time(epoch - 10'000), -1);
    EXPECT_EQ(unix_ms_from_file_time(epoch - 10'001), -2);
    EXPECT_EQ(unix_ms_from_file_time(0), -11'644'473'600'000);
    // Agrees with the C library's clock to the second, with room for a slow
    // machine between the two readings.
    const int64_t ms = Win32SystemClock().unix_time_ms();
    EXPECT_NEAR(static_cast<double>(ms / 1000), static_cast<double>(std::time(nullptr)), 60.0);
}

TEST(Win32FileFlush, ReachesWrittenFilesAndNamesMissingOnes) {
    const std::filesystem::path root = test_env::make_temp_folder("flush");
    std::ofstream(root / "written.json") << "{}";
    Win32FileFlush flush;
    EXPECT_TRUE(flush.flush_file(root / "written.json").ok());
    flush.flush_folder(root);
    const Result<void> missing = flush.flush_file(root / "missing.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
    std::filesystem::remove_all(root);
}

TEST(Win32KnownFolders, FindsTheRoamingFolderInsideTheProfile) {
    Win32KnownFolders folders;
    auto roaming = folders.roaming_app_data();
    auto profile = folders.profile();
    ASSERT_TRUE(roaming && profile);
    EXPECT_TRUE(roaming->is_absolute());
    EXPECT_EQ(roaming->filename(), "Roaming");
    EXPECT_EQ(roaming->parent_path().parent_path(), *profile);
}

TEST(Win32Priority, RaisesTheProcessAndTheThread) {
    Win32Priority priority;
    const DWORD before = GetPriorityClass(GetCurrentProcess());
    ASSERT_TRUE(priority.raise_process_priority());
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(ABOVE_NORMAL_PRIORITY_CLASS));
    SetPriorityClass(GetCurrentProcess(), before);
    std::thread([&] {
        ASSERT_TRUE(priority.raise_thread_to_time_critical());
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
    }).join();
}

// The program's data folder on the installed backends: the roaming folder
// with "Voxtrellis" appended, and the log's time stamps from the system clock.
TEST(WindowsBackends, InstalledTheyGiveTheDataFolderAndTheClock) {
    install_windows_backends();
    test_env::unset("VOXTRELLIS_DATA");
    const auto roaming = Win32KnownFolders().roaming_app_data();
    ASSERT_TRUE(roaming);
    EXPECT_EQ(data_dir(), *roaming / "Voxtrellis");
    EXPECT_TRUE(std::filesystem::is_directory(*roaming / "Voxtrellis" / "models"));
    EXPECT_NEAR(static_cast<double>(unix_seconds_now()), static_cast<double>(std::time(nullptr)), 60.0);
    std::filesystem::remove_all(*roaming / "Voxtrellis");
}

TEST(Win32StackThreads, RunsTheBodyWithTheStackAskedForAndItsName) {
    Win32StackThreads threads;
    ULONG_PTR low = 0, high = 0;
    std::string name;
    ASSERT_TRUE(threads.run_and_join(8 * 1024 * 1024, "konfiguration", [&] {
        GetCurrentThreadStackLimits(&low, &high);
        name = current_thread_name();
    }));
    EXPECT_GE(high - low, 8u * 1024 * 1024);
    EXPECT_EQ(name, "konfiguration");
}

}  // namespace
}  // namespace vox::platform
