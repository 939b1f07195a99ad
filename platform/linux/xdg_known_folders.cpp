#include "platform/linux/xdg_known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vox::platform {

namespace {

// The XDG rules ignore unset, empty and relative values.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_from_password_database() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> XdgKnownFolders::profile() {
    if (auto home = absolute_env_path("HOME")) return home;
    return home_from_password_database();
}

std::optional<std::filesystem::path> XdgKnownFolders::roaming_app_data() {
    if (auto data_home = absolute_env_path("XDG_DATA_HOME")) return data_home;
    auto home = profile();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

}  // namespace vox::platform
