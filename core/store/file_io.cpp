/*
 * Reads whole files into memory and replaces them by writing a uniquely named temporary file
 * beside the target, renaming it over the target, and removing it on any failure. Rejected files
 * are copied to a ".bad" sibling and logged. Error texts are the system message plus " (os error
 * N)", taken from a std::error_code or from errno.
 */
#include "core/store/file_io.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "core/store/log.h"
#include "platform/file_replace.h"

namespace vox {

namespace {

std::string error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string last_error_text() { return error_text(std::error_code(errno, std::generic_category())); }

// A name no other writer uses at the same moment, in this or another process.
std::filesystem::path temporary_path_beside(const std::filesystem::path& path) {
    // The random tag separates processes and the counter separates calls within one process, for
    // example "history.json.tmp-12345-0" and then "history.json.tmp-12345-1".
    static const uint64_t process_tag = std::random_device{}();
    static std::atomic<uint64_t> counter{0};
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(process_tag) + "-" + std::to_string(counter++);
    return temp;
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    // errno is cleared first so that a stream failure that leaves errno alone yields code 0
    // instead of an earlier, unrelated error.
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return err(last_error_text());
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) return err(last_error_text());
    return {};
}

// MinGW's copy_file refuses to overwrite an existing file even when told to:
// the copy goes to a fresh name and then takes the backup's place.
void copy_replacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    const std::filesystem::path temp = temporary_path_beside(to);
    std::filesystem::copy_file(from, temp, ec);
    // The rename replaces any older backup, so only the most recent rejected file is kept as
    // ".bad".
    if (!ec) ec = platform::rename_replacing(temp, to);
    std::error_code ignored;
    if (ec) std::filesystem::remove(temp, ignored);
}

}  // namespace

FileRead read_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    // This is tested before ec because a missing path may also set ec, and a missing file must not
    // count as a failure.
    if (status.type() == std::filesystem::file_type::not_found) return {FileRead::Outcome::missing, {}, {}};
    if (ec) return {FileRead::Outcome::failed, {}, error_text(ec)};
    if (std::filesystem::is_directory(status))
        return {FileRead::Outcome::failed, {}, error_text(std::make_error_code(std::errc::is_a_directory))};
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) return {FileRead::Outcome::failed, {}, last_error_text()};
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Only bad() marks a failed read here, because reaching the end of the file is the normal
    // stop.
    if (file.bad()) return {FileRead::Outcome::failed, {}, last_error_text()};
    return {FileRead::Outcome::read, std::move(bytes), {}};
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temp = temporary_path_beside(path);
    Result<void> written = write_new_file(temp, bytes);
    std::error_code ec;
    // The rename is tried only after a complete write, so the target is never replaced by a
    // partial file.
    if (written) ec = platform::rename_replacing(temp, path);
    if (written && !ec) return {};
    std::error_code ignored;
    // Reached on every failure. If the write failed, its error is returned as it is; if the rename
    // failed, its code is turned into text.
    std::filesystem::remove(temp, ignored);
    return written ? err(error_text(ec)) : written;
}

void keep_rejected_file(const std::filesystem::path& path, const std::string& reader_error) {
    std::filesystem::path backup = path;
    backup += ".bad";
    std::error_code ec;
    copy_replacing(path, backup, ec);
    std::string name = path.filename().string();
    if (ec)
        append_log(name + " ist fehlerhaft (" + reader_error + "), Sicherung als " + backup.filename().string() +
                   " fehlgeschlagen: " + error_text(ec));
    else
        append_log(name + " ist fehlerhaft (" + reader_error + ") und wurde als " + backup.filename().string() +
                   " gesichert");
}

void log_unreadable_file(const std::filesystem::path& path, const std::string& error) {
    append_log(path.filename().string() + " konnte nicht gelesen werden: " + error);
}

}  // namespace vox
