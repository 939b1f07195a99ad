#pragma once
// The loaded engine library must have the same base version as the one this
// binding was written for; before 1.0 every minor step may change the ABI.
#include <optional>
#include <string>
#include <string_view>

namespace vox {

inline constexpr std::string_view binding_version = "0.4.2";

// The leading digits and points, without the points at its end.
std::string base_version(std::string_view version);

// The mismatch text for a loaded version (NULL reads as empty), or nothing.
std::optional<std::string> version_mismatch(const char* loaded);

// version_mismatch for the loaded library, worked out once per process.
const std::optional<std::string>& check_native_version();

}  // namespace vox
