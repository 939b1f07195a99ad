/*
 * Loads and saves history.json in the data folder. A missing, unreadable or rejected file becomes
 * an empty list, and save errors are ignored.
 */
#include <mutex>

#include "core/store/data_dir.h"
#include "core/store/file_io.h"
#include "core/store/history.h"

namespace vox {

std::vector<HistoryEntry> load_history() {
    std::filesystem::path path = data_dir() / "history.json";
    remove_stale_temporary_files(path);
    FileRead file = read_file(path);
    if (file.outcome == FileRead::Outcome::failed) log_unreadable_file(path, file.error);
    if (file.outcome != FileRead::Outcome::read) return {};
    Result<std::vector<HistoryEntry>> entries = parse_history_json(file.bytes);
    if (entries) return std::move(entries.value());
    keep_rejected_file(path, entries.error());
    return {};
}

void save_history(const std::vector<HistoryEntry>& entries) {
    static std::mutex writing;
    std::string text = history_json_text(entries);
    // The text is built before the lock is taken, so only the file replacement is serialised; the
    // function-local mutex is shared by every caller.
    std::lock_guard lock(writing);
    (void)replace_file(data_dir() / "history.json", text);
}

}  // namespace vox
