#include "core/models/download.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/models/curl_command.h"
#include "platform/fake/fake_processes.h"
#include "platform/linux/linux_processes.h"
#include "platform/service.h"
#include "tests/app/app_fixture.h"
#include "tests/models/fake_engine.h"
#include "tests/support/test_environment.h"

namespace vox {
namespace {

constexpr uint64_t mib = 1024 * 1024;
constexpr uint64_t model_bytes = 3 * mib + 123;

// A small stand-in for a catalogue row, so that transfers stay quick.
const CatalogModel test_row{"canary",    "Testmodell", "Nur für Tests.", "voxtrellis/test-gguf", "test-model-Q8_0.gguf",
                            "CC BY 4.0", model_bytes};

std::string content_of_size(uint64_t bytes) {
    std::string content(bytes, '\0');
    for (uint64_t i = 0; i < bytes; ++i) content[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    return content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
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

// The range server on the loopback address, ended with the test.
class RangeServer {
public:
    RangeServer(const std::filesystem::path& dir, double chunk_delay) : dir_(dir) {
        std::filesystem::create_directories(root());
        const std::string script = std::string(VOX_SOURCE_DIR) + "/tests/models/range_server.py";
        Result<std::unique_ptr<platform::ChildProcess>> started = processes_.spawn(
            "python3", {script, "--root", root().string(), "--port-file", (dir_ / "port").string(), "--request-log",
                        request_log_path().string(), "--chunk-delay", std::to_string(chunk_delay)});
        if (!started) throw std::runtime_error(started.error());
        process_ = std::move(*started);
        if (!eventually([&] { return std::filesystem::exists(dir_ / "port") || !running(); }) || !running()) {
            throw std::runtime_error("range server did not start: " + process_->error_output());
        }
        url_ = "http://127.0.0.1:" + read_file(dir_ / "port");
    }

    std::filesystem::path root() const { return dir_ / "files"; }
    const std::string& url() const { return url_; }
    std::string request_log() const { return read_file(request_log_path()); }

    void serve(const CatalogModel& row, const std::string& content) const {
        write_file(root() / row.repo / "resolve" / "main" / row.file, content);
    }

private:
    std::filesystem::path request_log_path() const { return dir_ / "requests.log"; }
    bool running() {
        auto status = process_->try_wait();
        return status && !status->has_value();
    }

    std::filesystem::path dir_;
    platform::LinuxProcesses processes_;
    std::unique_ptr<platform::ChildProcess> process_;
    std::string url_;
};

class Download : public ::testing::Test {
protected:
    void SetUp() override { platform::install_service<platform::Processes>(&processes); }
    void TearDown() override {
        cancel_download_request();
        EXPECT_TRUE(eventually([] {
            cancel_download_request();
            return !download_status().has_value();
        }));
        test_env::unset("VOXTRELLIS_HUB_URL");
        app.reset();
    }

    void start_server(double chunk_delay = 0) {
        server.emplace(home.root() / "server", chunk_delay);
        test_env::set("VOXTRELLIS_HUB_URL", server->url());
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

    test::TempHome home;
    platform::FakeDesktop& desktop = test::connected_desktop();
    platform::LinuxProcesses processes;
    test::FakeEngine engine;
    AppRef app = test::make_app(engine.handle());
    std::optional<RangeServer> server;
};

TEST_F(Download, ResumesChecksAndLoadsTheNewModel) {
    start_server();
    const std::string content = content_of_size(model_bytes);
    server->serve(test_row, content);
    write_file(partial_path(), content.substr(0, mib + 5));

    ASSERT_TRUE(start_catalog_download(test_row, app));
    const nlohmann::ordered_json end = wait_for_end();
    EXPECT_EQ(end.dump(), R"({"id":"canary","done_mb":3,"total_mb":3,"state":"done","message":""})");
    EXPECT_GE(progress_events().front()["done_mb"], 1);
    EXPECT_EQ(read_file(final_path()), content);
    EXPECT_FALSE(std::filesystem::exists(partial_path()));
    EXPECT_NE(server->request_log().find(" bytes=1048581-\n"), std::string::npos);
    EXPECT_FALSE(download_status().has_value());

    // No model was loaded: the new one is chosen, saved and loaded.
    EXPECT_EQ(app->settings.lock()->model, final_path().string());
    EXPECT_NE(read_file(home.data() / "settings.json").find(final_path().string()), std::string::npos);
    engine.wait_for_loads(1);
    EXPECT_EQ(engine.loaded_paths(), std::vector<std::string>{final_path().string()});
    EXPECT_TRUE(eventually([&] { return desktop.events("refresh").size() >= 2; }));

    const std::string log = home.log();
    EXPECT_NE(log.find("] Download gestartet: " + server->url() + "/voxtrellis/test-gguf/resolve/main/" +
                       test_row.file + "\n"),
              std::string::npos);
    EXPECT_NE(log.find("] Download fertig: " + final_path().string() + " (3 MB)\n"), std::string::npos);
}

TEST_F(Download, WithAModelLoadedTheSettingsStay) {
    start_server();
    server->serve(test_row, content_of_size(model_bytes));
    app->engine_info.set(test::FakeEngine::info_for("/elsewhere/loaded.gguf"));
    write_file(final_path(), "an older copy");

    ASSERT_TRUE(start_catalog_download(test_row, app));
    EXPECT_EQ(wait_for_end()["state"], "done");
    EXPECT_EQ(std::filesystem::file_size(final_path()), model_bytes);
    EXPECT_EQ(app->settings.lock()->model, "");
    EXPECT_EQ(desktop.events("refresh").size(), 1u);
}

TEST_F(Download, FailedTransfersAreReportedAndKeptForThePages) {
    struct Case {
        const char* label;
        std::optional<uint64_t> served_bytes;  // none: the server has no such file
        const char* message;
        const char* log_start;
        bool partial_kept;
    };
    const Case cases[] = {
        {"missing on the server", std::nullopt,
         "Der Download ist fehlgeschlagen. Prüfe die Internetverbindung und versuch es nochmal.",
         "] Download fehlgeschlagen: Status exit code: 22, 0 von 3145851 Bytes, curl: (22) ", false},
        {"one byte short", model_bytes - 1, "Die geladene Datei ist unvollständig. Versuch es nochmal.",
         "] Download fehlgeschlagen: Status exit code: 0, 3145850 von 3145851 Bytes, \n", false},
        {"one byte long", model_bytes + 1, "Die geladene Datei ist unvollständig. Versuch es nochmal.",
         "] Download fehlgeschlagen: Status exit code: 0, 3145852 von 3145851 Bytes, \n", false},
    };
    start_server();
    for (const Case& c : cases) {
        desktop.clear();
        std::filesystem::remove_all(server->root());
        if (c.served_bytes) server->serve(test_row, content_of_size(*c.served_bytes));

        ASSERT_TRUE(start_catalog_download(test_row, app)) << c.label;
        const nlohmann::ordered_json end = wait_for_end();
        EXPECT_EQ(end["state"], "error") << c.label;
        EXPECT_EQ(end["message"], c.message) << c.label;
        EXPECT_NE(home.log().find(c.log_start), std::string::npos) << c.label << "\n" << home.log();
        EXPECT_EQ(std::filesystem::exists(partial_path()), c.partial_kept) << c.label;
        EXPECT_FALSE(std::filesystem::exists(final_path())) << c.label;

        // The failure stays for the pages until it is dismissed.
        const std::optional<DownloadProgress> kept = download_status();
        ASSERT_TRUE(kept.has_value()) << c.label;
        EXPECT_EQ(kept->state, "error");
        EXPECT_EQ(kept->message, c.message);
    }
    cancel_download_request();
    EXPECT_FALSE(download_status().has_value());
}

TEST_F(Download, CancelKeepsThePartialFile) {
    start_server(0.05);
    server->serve(test_row, content_of_size(model_bytes));
    ASSERT_TRUE(start_catalog_download(test_row, app));
    ASSERT_TRUE(eventually([&] { return !progress_events().empty(); }));

    Result<void> second = start_download("vevovivoz", app);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Es lädt schon ein Modell. Warte, bis es fertig ist, oder brich es ab.");
    EXPECT_EQ(download_status()->state, "running");

    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(partial_path()); }));
    cancel_download_request();
    const nlohmann::ordered_json end = wait_for_end();
    EXPECT_EQ(end["state"], "cancelled");
    EXPECT_EQ(end["message"], "");
    EXPECT_TRUE(std::filesystem::exists(partial_path()));
    EXPECT_LT(std::filesystem::file_size(partial_path()), model_bytes);
    EXPECT_FALSE(download_status().has_value());
    EXPECT_NE(home.log().find("] Download abgebrochen\n"), std::string::npos);
}

TEST_F(Download, UnknownIdIsRefusedWithoutTouchingTheRecord) {
    Result<void> started = start_download("Vevovivoz", app);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Dieses Modell kennt Voxtrellis nicht.");
    EXPECT_FALSE(download_status().has_value());
    EXPECT_TRUE(desktop.events("download").empty());
}

TEST_F(Download, TestDownloadWithUnknownIdIsLogged) {
    test_download_thread("x", app);
    EXPECT_NE(home.log().find("] Test-Download nicht gestartet: Dieses Modell kennt Voxtrellis nicht.\n"),
              std::string::npos);
}

class DownloadWithFakeCurl : public Download {
protected:
    void SetUp() override { platform::install_service<platform::Processes>(&fake); }
    platform::FakeProcesses fake;
};

TEST_F(DownloadWithFakeCurl, CurlThatCannotStart) {
    fake.fail_spawns("No such file or directory (os error 2)");
    ASSERT_TRUE(start_catalog_download(test_row, app));
    const nlohmann::ordered_json end = wait_for_end();
    EXPECT_EQ(end.dump(), R"({"id":"canary","done_mb":0,"total_mb":3,"state":"error",)"
                          R"("message":"Der Download lässt sich nicht starten (curl.exe fehlt)."})");
    EXPECT_NE(home.log().find("] Download: curl nicht startbar: No such file or directory (os error 2)\n"),
              std::string::npos);
}

TEST_F(DownloadWithFakeCurl, CurlIsStartedFromAnArgumentList) {
    ASSERT_TRUE(start_catalog_download(test_row, app));
    ASSERT_TRUE(eventually([&] { return !fake.children().empty(); }));
    const auto child = fake.children().front();
    EXPECT_EQ(child->program, curl_path());
    EXPECT_EQ(child->args.size(), 13u);
    EXPECT_EQ(child->args[11], partial_path().string());
    child->finish(22);
    EXPECT_EQ(wait_for_end()["state"], "error");
}

TEST_F(DownloadWithFakeCurl, FailedStatusQueryEndsCurlBeforeReporting) {
    ASSERT_TRUE(start_catalog_download(test_row, app));
    ASSERT_TRUE(eventually([&] { return !fake.children().empty(); }));
    const auto child = fake.children().front();
    child->fail_queries("Keine Berechtigung (os error 5)");
    const nlohmann::ordered_json end = wait_for_end();
    EXPECT_EQ(end["message"], "Download abgebrochen: Keine Berechtigung (os error 5)");
    // By the time the failure is reported, curl is gone and a retry is safe.
    std::lock_guard lock(child->mutex);
    EXPECT_EQ(child->terminate_calls, 1);
}

TEST_F(DownloadWithFakeCurl, ThreadThatCannotStartLeavesNoRecord) {
    set_download_thread_starter([](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    Result<void> started = start_catalog_download(test_row, app);
    set_download_thread_starter([](std::function<void()> body) { std::thread(std::move(body)).detach(); });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Resource temporarily unavailable (os error 11)");
    EXPECT_FALSE(download_status().has_value());

    ASSERT_TRUE(start_catalog_download(test_row, app));
    ASSERT_TRUE(eventually([&] { return !fake.children().empty(); }));
    fake.children().front()->finish(6);
    EXPECT_EQ(wait_for_end()["state"], "error");
}

}  // namespace
}  // namespace vox
