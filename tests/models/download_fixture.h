#pragma once
// The download tests' data folder, App and helpers, shared by the runs of
// the real curl (Linux) and the runs against the child-process double.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/models/catalog.h"
#include "core/models/download.h"
#include "tests/app/app_fixture.h"
#include "tests/models/fake_engine.h"
#include "tests/support/test_environment.h"

namespace vox::test {

inline constexpr uint64_t mib = 1024 * 1024;
inline constexpr uint64_t model_bytes = 3 * mib + 123;

// A small stand-in for a catalogue row, so that transfers stay quick.
inline const CatalogModel test_row{
    "canary", "Testmodell", "Nur für Tests.", "voxtrellis/test-gguf", "test-model-Q8_0.gguf", "CC BY 4.0", model_bytes};

inline std::string content_of_size(uint64_t bytes) {
    std::string content(bytes, '\0');
    for (uint64_t i = 0; i < bytes; ++i) content[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    return content;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

template <class Condition>
bool eventually(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A data folder, an App with the fake engine and the recording desktop;
// which child processes run is up to each test.
class DownloadTest : public ::testing::Test {
protected:
    void TearDown() override {
        cancel_download_request();
        EXPECT_TRUE(eventually([] {
            cancel_download_request();
            return !download_status().has_value();
        }));
        test_env::unset("VOXTRELLIS_HUB_URL");
        app.reset();
    }

    std::vector<nlohmann::ordered_json> progress_events() {
        std::vector<nlohmann::ordered_json> events;
        for (const std::string& payload : desktop.events("download"))
            events.push_back(nlohmann::ordered_json::parse(payload));
        return events;
    }

    // The closing event of the download.
    nlohmann::ordered_json wait_for_end() {
        nlohmann::ordered_json last;
        EXPECT_TRUE(eventually([&] {
            std::vector<nlohmann::ordered_json> events = progress_events();
            if (events.empty() || events.back()["state"] == "running") return false;
            last = events.back();
            return true;
        }));
        return last;
    }

    std::filesystem::path final_path() const { return home.models() / test_row.file; }
    std::filesystem::path partial_path() const { return home.models() / (std::string(test_row.file) + ".part"); }

    TempHome home;
    platform::FakeDesktop& desktop = connected_desktop();
    FakeEngine engine;
    AppRef app = make_app(engine.handle());
};

}  // namespace vox::test
