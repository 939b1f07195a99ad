#include "tests/support/test_environment.h"

#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

#include "core/util/path_text.h"
#include "platform/environment.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>

#include "core/util/utf16.h"
#else
#include <cstdlib>
#endif

namespace vox::test_env {

#ifdef _WIN32

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string units = utf16_from_utf8(text);
    return std::wstring(units.begin(), units.end());
}

// Both the system's copy and the C library's, which getenv reads.
void put(const std::string& name, const wchar_t* value) {
    SetEnvironmentVariableW(wide(name).c_str(), value);
    _wputenv((wide(name) + L"=" + (value ? value : L"")).c_str());
}

}  // namespace

void set(const std::string& name, const std::string& value) {
    const std::wstring wide_value = wide(value);
    put(name, wide_value.empty() ? nullptr : wide_value.c_str());
}

void unset(const std::string& name) { put(name, nullptr); }

void set_ill_formed(const std::string& name) {
    const wchar_t value[] = {L'/', L'p', 0xD800, L'.', L'w', L'a', L'v', 0};
    put(name, value);
}

#else

void set(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset(const std::string& name) { ::unsetenv(name.c_str()); }

void set_ill_formed(const std::string& name) { set(name, "/p\xe4.wav"); }

#endif

void set(const std::string& name, const std::filesystem::path& value) { set(name, path_to_utf8(value)); }

void set(const std::string& name, const char* value) { set(name, std::string(value)); }

std::filesystem::path make_temp_folder(std::string_view prefix) {
    thread_local std::mt19937_64 names{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / (std::string(prefix) + std::to_string(names()));
        std::error_code error;
        // Creating it is the claim: a name another process took fails here.
        if (std::filesystem::create_directory(folder, error)) return folder;
    }
    throw std::runtime_error("no temporary folder could be made below " + path_to_utf8(base));
}

namespace {

// Empty counts as unset, as it does on Windows anyway.
std::optional<std::filesystem::path> folder_in(const char* name) {
    const std::optional<std::string> value = platform::environment_variable(name);
    if (!value || value->empty()) return std::nullopt;
    return path_from_utf8(*value);
}

}  // namespace

std::filesystem::path model_folder() {
    if (auto folder = folder_in("VOXTRELLIS_TEST_MODELS")) return *folder;
    if (auto cache = folder_in("XDG_CACHE_HOME")) return *cache / "voxtrellis" / "models";
    if (auto home = folder_in("HOME")) return *home / ".cache" / "voxtrellis" / "models";
    throw std::runtime_error("no model folder: set VOXTRELLIS_TEST_MODELS to the folder scripts/get-model filled");
}

}  // namespace vox::test_env
