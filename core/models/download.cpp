/*
 * Runs at most one catalogue download at a time. A shared record holds its id, state and cancel
 * flag under a lock. start_catalog_download claims the record and hands a DownloadJob to the
 * thread starter. download_thread spawns curl and polls it through watch_curl. Each step goes
 * through report_download_status, which updates or clears the record and emits a "download" event.
 * A finished file of the expected size is renamed from ".part" into place, may become the loaded
 * model, and ends with a "refresh" event.
 */
#include "core/models/download.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "core/app/app_handle.h"
#include "core/models/catalog.h"
#include "core/models/curl_command.h"
#include "core/models/model_load.h"
#include "core/store/data_dir.h"
#include "core/store/log.h"
#include "core/store/settings_file.h"
#include "core/util/named_thread.h"
#include "core/util/path_text.h"
#include "core/util/utf8.h"
#include "platform/file_replace.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/service.h"

namespace vox {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t mib = 1024 * 1024;

// The one download record of the process; always the innermost lock. Never
// destroyed, as a download thread may still report while the program exits.
Guarded<std::optional<DownloadState>>& download_record() {
    static auto* record = new Guarded<std::optional<DownloadState>>();
    return *record;
}

DownloadThreadStarter& thread_starter() {
    // The default body runs on a detached thread named "download". set_download_thread_starter can
    // replace it. A std::system_error it throws is caught by start_catalog_download.
    static auto* starter = new DownloadThreadStarter(
        [](std::function<void()> body) { spawn_thread("download", std::move(body)).detach(); });
    return *starter;
}

// Gives 0 for a missing file, for example before curl has created the ".part".
uint64_t file_bytes(const std::string& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path_from_utf8(path), error);
    return error ? 0 : size;
}

std::string error_code_text(const std::error_code& error) {
    return platform::os_error_text(error.message(), error.value());
}

DownloadJob make_job(const CatalogModel& row, std::shared_ptr<std::atomic<bool>> cancel, AppRef app) {
    const fs::path models = data_dir() / "models";
    return {row.id,
            download_url(row),
            path_to_utf8(models / path_from_utf8(std::string(row.file) + ".part")),
            path_to_utf8(models / path_from_utf8(row.file)),
            std::move(cancel),
            std::move(app),
            row.bytes / mib,
            row.bytes};
}

// A record whose thread never started would refuse every later download.
void forget_unstarted(const std::shared_ptr<std::atomic<bool>>& cancel) {
    // Comparing the cancel pointer clears only this download's record, not one that another start
    // has written since.
    auto record = download_record().lock();
    if (*record && (*record)->cancel == cancel) record->reset();
}

void report(const DownloadJob& job, const std::string& state, uint64_t done_bytes, const std::string& message = "") {
    report_download_status(job.id, job.total_mb, state, done_bytes, message);
}

// Polls curl until it ends; its exit code, or nothing when the download was
// cancelled or its state could not be read (both already reported).
std::optional<uint32_t> watch_curl(const DownloadJob& job, platform::ChildProcess& curl) {
    for (;;) {
        // The flag is checked before try_wait, so a cancel wins even if curl has just finished.
        // The ".part" stays on disk, so the next start resumes it.
        if (job.cancel->load()) {
            (void)curl.terminate();
            append_log("Download abgebrochen");
            report(job, "cancelled", file_bytes(job.partial_path));
            return std::nullopt;
        }
        Result<std::optional<uint32_t>> status = curl.try_wait();
        if (!status) {
            // Left running, curl would go on writing the file that a retry
            // hands to a second curl.
            (void)curl.terminate();
            report(job, "error", file_bytes(job.partial_path), "Download abgebrochen: " + status.error());
            return std::nullopt;
        }
        // The outer Result held no error. A value inside means curl has exited; an empty optional
        // means it is still running.
        if (*status) return **status;
        // The page gets a "running" report on every poll, one every download_poll_interval, with
        // the bytes written so far.
        report(job, "running", file_bytes(job.partial_path));
        std::this_thread::sleep_for(download_poll_interval);
    }
}

void report_failure(const DownloadJob& job, platform::ChildProcess& curl, uint32_t exit_code, uint64_t size) {
    append_log("Download fehlgeschlagen: Status " + exit_status_text(exit_code) + ", " + std::to_string(size) +
               " von " + std::to_string(job.expected_bytes) + " Bytes, " + last_output_line(curl.error_output()));
    // A nonzero exit keeps the partial file for resuming. An exit of 0 with the wrong size means
    // curl finished a file that does not match the catalogue, so it is deleted and the next try
    // starts from nothing.
    if (exit_code != 0) {
        report(job, "error", size,
               "Der Download ist fehlgeschlagen. Prüfe die Internetverbindung und versuch es nochmal.");
        return;
    }
    std::error_code ignored;
    fs::remove(path_from_utf8(job.partial_path), ignored);
    report(job, "error", size, "Die geladene Datei ist unvollständig. Versuch es nochmal.");
}

bool put_in_place(const DownloadJob& job, uint64_t size) {
    const std::error_code error =
        platform::rename_replacing(path_from_utf8(job.partial_path), path_from_utf8(job.final_path));
    if (error) {
        report(job, "error", size, "Die geladene Datei lässt sich nicht ablegen: " + error_code_text(error));
        return false;
    }
    return true;
}

// Without a loaded model the new file is what the user wants to use.
void use_when_no_model_loaded(const DownloadJob& job) {
    App& app = *job.app;
    // A model already loaded keeps its place. Only the settings change and the load below follow
    // when none is.
    if (app.engine_info.lock()->has_value()) return;
    {
        // The inner block releases the settings lock before spawn_model_load runs.
        auto settings = app.settings.lock();
        settings->model = lossy_utf8(job.final_path);
        save_settings_file(*settings);
    }
    spawn_model_load(job.app);
}

}  // namespace

nlohmann::ordered_json to_json(const DownloadProgress& progress) {
    return {{"id", progress.id},
            {"done_mb", progress.done_mb},
            {"total_mb", progress.total_mb},
            {"state", progress.state},
            {"message", progress.message}};
}

Result<void> start_download(const std::string& id, AppRef app) {
    const CatalogModel* row = find_catalog_model(id);
    if (!row) return err("Dieses Modell kennt Voxtrellis nicht.");
    return start_catalog_download(*row, std::move(app));
}

void set_download_thread_starter(DownloadThreadStarter starter) { thread_starter() = std::move(starter); }

Result<void> start_catalog_download(const CatalogModel& row, AppRef app) {
    // A fresh flag per download. The record and the job share it, which ties the two together.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        auto record = download_record().lock();
        // Only a running record refuses. An "error" record is overwritten, so a retry can start at
        // once.
        if (*record && (*record)->state == "running") {
            return err("Es lädt schon ein Modell. Warte, bis es fertig ist, oder brich es ab.");
        }
        *record = DownloadState{row.id, "running", "", 0, row.bytes / mib, cancel};
    }
    auto job = std::make_shared<DownloadJob>(make_job(row, cancel, std::move(app)));
    try {
        // When the thread cannot start, the record written above is cleared again, so later
        // downloads are not refused.
        thread_starter()([job] { download_thread(std::move(*job)); });
    } catch (const std::system_error& error) {
        forget_unstarted(cancel);
        return err(error_code_text(error.code()));
    }
    return {};
}

void cancel_download_request() {
    auto record = download_record().lock();
    if (!*record) return;
    // A running download is only flagged; its thread then reports "cancelled", which clears the
    // record. Any other record, an error, is dismissed at once.
    if ((*record)->state == "running") {
        (*record)->cancel->store(true);
    } else {
        record->reset();
    }
}

std::optional<DownloadProgress> download_status() {
    auto record = download_record().lock();
    if (!*record) return std::nullopt;
    const DownloadState& state = **record;
    return DownloadProgress{state.id, state.done_mb, state.total_mb, state.state, state.message};
}

void report_download_status(const std::string& id, uint64_t total_mb, const std::string& state, uint64_t done_bytes,
                            const std::string& message) {
    // Bytes become whole MiB, rounded down.
    const DownloadProgress progress{id, done_bytes / mib, total_mb, state, message};
    {
        auto record = download_record().lock();
        // "running" and "error" update the record only while it exists, so a late report does not
        // bring back a cleared record. "done" and "cancelled" clear it.
        if (state == "running" || state == "error") {
            if (*record) {
                DownloadState& kept = **record;
                kept.id = progress.id;
                kept.state = progress.state;
                kept.message = progress.message;
                kept.done_mb = progress.done_mb;
                kept.total_mb = progress.total_mb;
            }
        } else {
            record->reset();
        }
    }
    // The event goes out after the lock is released, which keeps the record's lock the innermost.
    emit_event("download", to_json(progress));
}

void download_thread(DownloadJob job) {
    append_log("Download gestartet: " + job.url);
    Result<std::unique_ptr<platform::ChildProcess>> curl =
        platform::service<platform::Processes>().spawn(curl_path(), curl_arguments(job.partial_path, job.url));
    // With no curl process there is nothing to wait for, and the record is set to "error" at 0
    // bytes.
    if (!curl) {
        append_log("Download: curl nicht startbar: " + curl.error());
        report(job, "error", 0, "Der Download lässt sich nicht starten (curl.exe fehlt).");
        return;
    }
    const std::optional<uint32_t> exit_code = watch_curl(job, **curl);
    // A cancel or a failed poll has already been reported.
    if (!exit_code) return;
    const uint64_t size = file_bytes(job.partial_path);
    // The size must match to the byte, for the canary row 218447648.
    if (*exit_code != 0 || size != job.expected_bytes) {
        report_failure(job, **curl, *exit_code, size);
        return;
    }
    if (!put_in_place(job, size)) return;
    append_log("Download fertig: " + lossy_utf8(job.final_path) + " (" + std::to_string(size / mib) + " MB)");
    report(job, "done", size);
    use_when_no_model_loaded(job);
    // Sent after the model switch, so it follows the settings change as well.
    emit_bare_event("refresh");
}

void test_download_thread(const std::string& id, AppRef app) {
    // Waits 1.5 seconds before starting. A refused start is only logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Result<void> started = start_download(id, std::move(app));
    if (!started) append_log("Test-Download nicht gestartet: " + started.error());
}

}  // namespace vox
