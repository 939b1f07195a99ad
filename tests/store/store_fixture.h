#pragma once
// Every store test runs in a fresh temporary folder: the data folder, the
// roaming folder, HOME and the XDG folders all point into it, and the known
// folders and the clock are doubles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/clock.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_known_folders.h"
#include "platform/known_folders.h"
#include "platform/service.h"
#include "tests/support/test_environment.h"

namespace vox::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("vox-store-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root_);
        data_ = root_ / "data";
        roaming_ = root_ / "roaming";
        test_env::set("VOXTRELLIS_DATA", data_);
        test_env::set("HOME", root_ / "home");
        test_env::set("XDG_DATA_HOME", root_ / "xdg-data");
        test_env::set("XDG_CONFIG_HOME", root_ / "xdg-config");
        folders_.roaming = roaming_;
        folders_.home = root_ / "home";
        platform::install_service<platform::KnownFolders>(&folders_);
        platform::install_service<platform::Clock>(&clock_);
    }

    void TearDown() override {
        platform::install_service<platform::KnownFolders>(nullptr);
        platform::install_service<platform::Clock>(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // A normal (not probe) start: the data folder is roaming/Voxtrellis.
    void use_roaming_data_dir() {
        test_env::unset("VOXTRELLIS_DATA");
        data_ = roaming_ / "Voxtrellis";
    }

    std::string log_text() const { return read_bytes(data_ / "voxtrellis.log"); }

    std::filesystem::path root_;
    std::filesystem::path data_;
    std::filesystem::path roaming_;
    platform::FakeKnownFolders folders_;
    platform::FakeClock clock_{1'700'000'000'000};
};

}  // namespace vox::testing
