/*
 * Runs real downloads against a Python range server on the loopback address, with the Linux
 * process service spawning curl. Each test starts the server through the fixture, which points
 * VOXTRELLIS_HUB_URL at it, and places the file to serve. It then calls start_catalog_download and
 * waits for the end event. The tests check the file on disk, the partial file, the range in the
 * server's request log, the settings, the engine loads, the refresh events and the log lines.
 * SetUp installs the fixture's own LinuxProcesses as the Processes service, so downloads start
 * real processes.
 */
#include <gtest/gtest.h>

#include "core/models/download.h"
#include "platform/linux/linux_processes.h"
#include "platform/service.h"
#include "tests/models/download_fixture.h"
#include "tests/support/test_environment.h"

namespace vox {
namespace {

using namespace test;

// The range server on the loopback address, ended with the test.
class RangeServer {
public:
    // The server script writes the port it chose into dir/port, and the constructor waits until
    // that file appears or the process ends. If the process ended, it throws with the child's
    // error output rather than read a port that was never written.
    RangeServer(const std::filesystem::path& dir, double chunk_delay) : dir_(dir) {
        std::filesystem::create_directories(root());
        const std::string script = std::string(VOX_SOURCE_DIR) + "/tests/models/range_server.py";
        Result<std::unique_ptr<platform::ChildProcess>> started = processes_.spawn(
            "python3", {script, "--root", root().string(), "--port-file", (dir_ / "port").string(), "--request-log",
                        request_log_path().string(), "--chunk-delay", std::to_string(chunk_delay)});
        if (!started) throw std::runtime_error(started.error());
        process_ = std::move(*started);
        // The trailing !running() check catches the case where eventually returned true because
        // the server died, not because the port file appeared.
        if (!eventually([&] { return std::filesystem::exists(dir_ / "port") || !running(); }) || !running()) {
            throw std::runtime_error("range server did not start: " + process_->error_output());
        }
        // The port file holds only the port number, so the URL is the loopback address with that
        // number appended.
        url_ = "http://127.0.0.1:" + read_file(dir_ / "port");
    }

    std::filesystem::path root() const { return dir_ / "files"; }
    const std::string& url() const { return url_; }
    std::string request_log() const { return read_file(request_log_path()); }

    // Places the content under the repo's resolve/main path, where the download requests the row's
    // file.
    void serve(const CatalogModel& row, const std::string& content) const {
        write_file(root() / row.repo / "resolve" / "main" / row.file, content);
    }

private:
    std::filesystem::path request_log_path() const { return dir_ / "requests.log"; }
    // try_wait gives an error, an exit status, or an empty optional while the child runs; only the
    // empty optional counts as running.
    bool running() {
        auto status = process_->try_wait();
        return status && !status->has_value();
    }

    std::filesystem::path dir_;
    platform::LinuxProcesses processes_;
    std::unique_ptr<platform::ChildProcess> process_;
    std::string url_;
};

// Transfers through the real curl from a loopback range server.
class Download : public DownloadTest {
protected:
    // The installed pointer stays valid because processes lives as long as the fixture.
    void SetUp() override { platform::install_service<platform::Processes>(&processes); }

    // chunk_delay goes to the script's --chunk-delay; a nonzero value slows the transfer so a test
    // can act while it runs.
    void start_server(double chunk_delay = 0) {
        server.emplace(home.root() / "server", chunk_delay);
        test_env::set("VOXTRELLIS_HUB_URL", server->url());
    }

    platform::LinuxProcesses processes;
    std::optional<RangeServer> server;
};

TEST_F(Download, ResumesChecksAndLoadsTheNewModel) {
    start_server();
    const std::string content = content_of_size(model_bytes);
    server->serve(test_row, content);
    // The partial file holds mib + 5 bytes, so the resumed request must ask for bytes=1048581-
    // (1048576 + 5), which the request log check confirms.
    write_file(partial_path(), content.substr(0, mib + 5));

    ASSERT_TRUE(start_catalog_download(test_row, app));
    const nlohmann::ordered_json end = wait_for_end();
    // Sizes are reported in whole megabytes, 3 of 3 for model_bytes, with an empty message on
    // success.
    EXPECT_EQ(end.dump(), R"({"id":"canary","done_mb":3,"total_mb":3,"state":"done","message":""})");
    EXPECT_GE(progress_events().front()["done_mb"], 1);
    EXPECT_EQ(read_file(final_path()), content);
    EXPECT_FALSE(std::filesystem::exists(partial_path()));
    EXPECT_NE(server->request_log().find(" bytes=1048581-\n"), std::string::npos);
    // A finished download leaves no status behind, unlike a failure, which stays.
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
    // With engine_info set, a model counts as loaded, so the finished download leaves the settings
    // alone; the older copy at final_path is replaced, as its size shows.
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
    // The logged status carries curl's exit code and the byte counts: 0 of 3145851 when the server
    // has no file and curl exits with 22. Both one byte short and one byte long give the same
    // incomplete-file message, and no case keeps the partial file.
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
        // Emptying the root before each case keeps one case's served file out of the next; the
        // first case serves nothing at all.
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
    // Cancelling also dismisses a kept failure: afterwards no status remains.
    cancel_download_request();
    EXPECT_FALSE(download_status().has_value());
}

TEST_F(Download, CancelKeepsThePartialFile) {
    // A 0.05 delay per chunk keeps the transfer running long enough to try a second start and then
    // cancel.
    start_server(0.05);
    server->serve(test_row, content_of_size(model_bytes));
    ASSERT_TRUE(start_catalog_download(test_row, app));
    ASSERT_TRUE(eventually([&] { return !progress_events().empty(); }));

    // A second start while one runs is refused with an error text and leaves the running
    // download's state as it was.
    Result<void> second = start_download("vevovivoz", app);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Es lädt schon ein Modell. Warte, bis es fertig ist, oder brich es ab.");
    EXPECT_EQ(download_status()->state, "running");

    // Waiting for the partial file before cancelling lets the test show that cancelling keeps what
    // was written, still short of model_bytes.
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

}  // namespace
}  // namespace vox
