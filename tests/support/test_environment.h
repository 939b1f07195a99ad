#pragma once
// Environment variables and temporary folders for the tests, on every
// system: the program reads variables through platform/environment.h, and
// Windows keeps them apart from the C library's copy.
#include <filesystem>
#include <string>
#include <string_view>

namespace vox::test_env {

// Sets a variable of this process (and of the children it starts). On
// Windows an empty value removes the variable.
void set(const std::string& name, const std::string& value);
void set(const std::string& name, const std::filesystem::path& value);
void set(const std::string& name, const char* value);
void unset(const std::string& name);

// Whether a variable set to the empty string is still there (not on Windows).
#ifdef _WIN32
inline constexpr bool keeps_empty_values = false;
#else
inline constexpr bool keeps_empty_values = true;
#endif

// A value that is not valid text on this system: bytes that are not UTF-8
// where values are bytes, a lone surrogate where they are UTF-16.
void set_ill_formed(const std::string& name);

// A new, empty folder of its own below the system's temporary folder, its
// name starting with prefix. The caller removes it.
std::filesystem::path make_temp_folder(std::string_view prefix);

// The folder with the real models that scripts/get-model fetched: the one
// named by VOXTRELLIS_TEST_MODELS (a Windows program under wine cannot find
// the Linux cache by itself), else ${XDG_CACHE_HOME:-$HOME/.cache}/voxtrellis/models.
// Throws std::runtime_error when none of the three variables is set.
std::filesystem::path model_folder();

}  // namespace vox::test_env
