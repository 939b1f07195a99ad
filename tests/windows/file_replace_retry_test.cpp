// Replacing a file that another program holds open for a moment, as virus
// scanners and the search indexer do with a file just written.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "platform/file_replace.h"
#include "tests/support/test_environment.h"

namespace vox {
namespace {

using namespace std::chrono_literals;

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class HeldTarget : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test_env::make_temp_folder("vox-replace-");
        target = folder / "settings.json";
        source = folder / "settings.json.tmp";
        write(target, "alt");
        write(source, "neu");
        // Opened the way a scanner opens it: others may read and write, but
        // not delete or rename over it.
        held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        ASSERT_FALSE(MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
        const DWORD refusal = GetLastError();
        ASSERT_TRUE(refusal == ERROR_SHARING_VIOLATION || refusal == ERROR_ACCESS_DENIED) << refusal;
    }
    void TearDown() override {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::filesystem::path target;
    std::filesystem::path source;
    HANDLE held = INVALID_HANDLE_VALUE;
};

TEST_F(HeldTarget, IsReplacedOnceTheOtherProgramLetsGo) {
    std::thread other([this] {
        std::this_thread::sleep_for(100ms);
        CloseHandle(std::exchange(held, INVALID_HANDLE_VALUE));
    });
    const std::error_code error = platform::rename_replacing(source, target);
    other.join();
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(read(target), "neu");
    EXPECT_FALSE(std::filesystem::exists(source));
}

TEST_F(HeldTarget, StillHeldAfterAboutASecondTheReplaceFails) {
    const auto started = std::chrono::steady_clock::now();
    const std::error_code error = platform::rename_replacing(source, target);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_ACCESS_DENIED) << error.value();
    EXPECT_EQ(read(target), "alt");
    EXPECT_EQ(read(source), "neu");
}

}  // namespace
}  // namespace vox
