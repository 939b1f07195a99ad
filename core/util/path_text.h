#pragma once
// Paths to and from the program's UTF-8 text. A path made from a plain
// std::string takes it in the system's narrow encoding, which on Windows is
// the ANSI code page, not UTF-8: every conversion goes through here.
#include <filesystem>
#include <string>
#include <string_view>

namespace vox {

// Where paths are bytes (Linux) the bytes are kept as they are; where they
// are UTF-16 (Windows) ill-formed UTF-8 becomes U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// Where paths are UTF-16, a lone surrogate keeps its three-byte form (not
// valid UTF-8: lossy_utf8 shows it as U+FFFD).
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vox
