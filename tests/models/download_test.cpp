/*
 * Runs the model download against FakeProcesses installed as the Processes service, so no real
 * curl runs and each test finishes the child itself. The tests cover unknown ids, a curl that
 * cannot start, the spawned argument list, a failing status query and a download thread that
 * cannot start. The fixture's TearDown cancels and waits until no download status is left.
 */
#include "core/models/download.h"

#include <gtest/gtest.h>

#include "core/models/curl_command.h"
#include "core/util/path_text.h"
#include "platform/fake/fake_processes.h"
#include "platform/service.h"
#include "tests/models/download_fixture.h"

namespace vox {
namespace {

using namespace test;

// curl is the child-process double: what the download starts and how it
// meets curl's failures, on every system.
class DownloadWithFakeCurl : public DownloadTest {
protected:
    void SetUp() override { platform::install_service<platform::Processes>(&fake); }
    platform::FakeProcesses fake;
};

// An unknown id is refused at once with a message, leaving no status record and sending no
// download event.
TEST_F(DownloadWithFakeCurl, UnknownIdIsRefusedWithoutTouchingTheRecord) {
    Result<void> started = start_download("Vevovivoz", app);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Dieses Modell kennt Voxtrellis nicht.");
    EXPECT_FALSE(download_status().has_value());
    EXPECT_TRUE(desktop.events("download").empty());
}

// test_download_thread writes the refusal to the log with the prefix "Test-Download nicht
// gestartet:".
TEST_F(DownloadWithFakeCurl, TestDownloadWithUnknownIdIsLogged) {
    test_download_thread("x", app);
    EXPECT_NE(home.log().find("] Test-Download nicht gestartet: Dieses Modell kennt Voxtrellis nicht.\n"),
              std::string::npos);
}

// The start succeeds because curl is spawned later, on the download thread. The spawn failure
// arrives as an error event with total_mb 3 (3 MiB + 123 bytes reported as 3), while the OS error
// text appears only in the log.
TEST_F(DownloadWithFakeCurl, CurlThatCannotStart) {
    fake.fail_spawns("No such file or directory (os error 2)");
    ASSERT_TRUE(start_catalog_download(test_row, app));
    const nlohmann::ordered_json end = wait_for_end();
    EXPECT_EQ(end.dump(), R"({"id":"canary","done_mb":0,"total_mb":3,"state":"error",)"
                          R"("message":"Der Download lässt sich nicht starten (curl.exe fehlt)."})");
    EXPECT_NE(home.log().find("] Download: curl nicht startbar: No such file or directory (os error 2)\n"),
              std::string::npos);
}

// Thirteen arguments, as curl_arguments builds them, with the partial path at index 11 just before
// the URL. An exit code of 22 ends the download in error.
TEST_F(DownloadWithFakeCurl, CurlIsStartedFromAnArgumentList) {
    ASSERT_TRUE(start_catalog_download(test_row, app));
    ASSERT_TRUE(eventually([&] { return !fake.children().empty(); }));
    const auto child = fake.children().front();
    EXPECT_EQ(child->program, curl_path());
    EXPECT_EQ(child->args.size(), 13u);
    EXPECT_EQ(path_from_utf8(child->args[11]), partial_path());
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
    // The starter throws, so start_catalog_download returns the system error text and keeps no
    // record. Putting back a detaching starter and starting again shows that the failed attempt
    // leaves nothing that blocks a new download.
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
