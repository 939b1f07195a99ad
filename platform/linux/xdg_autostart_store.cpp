#include "platform/linux/xdg_autostart_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/store/utf8_repair.h"
#include "platform/linux/errno_text.h"
#include "platform/linux/xdg_known_folders.h"
#include "platform/os_error.h"

namespace vox::platform {

namespace {

Error errno_error(int code) { return err(errno_text(code)); }

Result<std::filesystem::path> autostart_folder() {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home && config_home[0] == '/') return std::filesystem::path(config_home) / "autostart";
    auto home = XdgKnownFolders().profile();
    if (!home) return errno_error(ENOENT);
    return *home / ".config" / "autostart";
}

std::string file_name_for(const std::string& name) {
    std::string file;
    for (char c : name) file.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return file + ".desktop";
}

Result<std::string> running_executable() {
    std::string path(4096, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return errno_error(errno);
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            // A desktop file is UTF-8; bytes without a text form become U+FFFD.
            return utf8_repaired(path);
        }
        path.resize(path.size() * 2);
    }
}

bool needs_quoting(const std::string& argument) {
    if (argument.empty()) return true;
    for (char c : argument)
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) return true;
    return false;
}

std::string quoted_argument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The string-value escapes apply on top of the quoting, so a backslash of the
// quoting is doubled again; "%" would start a field code.
std::string escaped_for_value(const std::string& command) {
    std::string out;
    for (char c : command) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '%':
                out += "%%";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

Result<void> write_whole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_error(errno);
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) return errno_error(errno);
    return {};
}

// Temporary file, then rename: an entry is either the old one or the new one.
Result<void> replace_file(const std::filesystem::path& path, const std::string& text) {
    // The temporary name is per process; one writer at a time keeps it unique.
    static std::mutex writing;
    std::lock_guard lock(writing);
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno_error(errno);
    Result<void> written = write_whole(fd, text);
    if (close(fd) != 0 && written) written = errno_error(errno);
    if (written && rename(temp.c_str(), path.c_str()) != 0) written = errno_error(errno);
    if (!written) unlink(temp.c_str());
    return written;
}

}  // namespace

std::string desktop_exec_value(const std::string& program, const std::vector<std::string>& arguments) {
    std::string command = quoted_argument(program);
    for (const std::string& argument : arguments)
        command += " " + (needs_quoting(argument) ? quoted_argument(argument) : argument);
    return escaped_for_value(command);
}

std::string desktop_file_text(const std::string& name, const std::string& exec_value) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec_value + "\nTerminal=false\n";
}

Result<void> XdgAutostartStore::add_entry(const std::string& name, const std::vector<std::string>& arguments) {
    auto folder = autostart_folder();
    if (!folder) return err(folder.error());
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return err(os_error_text(ec.message(), ec.value()));
    auto program = running_executable();
    if (!program) return err(program.error());
    return replace_file(*folder / file_name_for(name),
                        desktop_file_text(name, desktop_exec_value(*program, arguments)));
}

Result<void> XdgAutostartStore::remove_entry(const std::string& name) {
    auto folder = autostart_folder();
    if (!folder) return err(folder.error());
    std::filesystem::path path = *folder / file_name_for(name);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error(errno);
    return {};
}

}  // namespace vox::platform
