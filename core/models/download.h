#pragma once
// Downloading a catalogue model with the system's curl into the models
// folder: one download at a time, resumed from its ".part" file, checked
// against the catalogue's size, reported to the pages as "download" events.
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app/app.h"
#include "core/util/result.h"

namespace vox {

inline constexpr std::chrono::milliseconds download_poll_interval{450};

struct DownloadProgress {
    std::string id;
    uint64_t done_mb = 0;
    uint64_t total_mb = 0;
    std::string state;  // "running", "done", "error" or "cancelled"
    std::string message;

    bool operator==(const DownloadProgress&) const = default;
};

nlohmann::ordered_json to_json(const DownloadProgress& progress);

struct DownloadState {
    std::string id;
    std::string state;  // "running" or "error"
    std::string message;
    uint64_t done_mb = 0;
    uint64_t total_mb = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// What the thread "download" works with.
struct DownloadJob {
    std::string id;
    std::string url;
    std::string partial_path;
    std::string final_path;
    std::shared_ptr<std::atomic<bool>> cancel;
    AppRef app;
    uint64_t total_mb = 0;
    uint64_t expected_bytes = 0;
};

Result<void> start_download(const std::string& id, AppRef app);
void cancel_download_request();
std::optional<DownloadProgress> download_status();

void report_download_status(const std::string& id, uint64_t total_mb, const std::string& state, uint64_t done_bytes,
                            const std::string& message);
void download_thread(DownloadJob job);

// Start-up's test download (VOXTRELLIS_TEST_DOWNLOAD).
void test_download_thread(const std::string& id, AppRef app);

}  // namespace vox
