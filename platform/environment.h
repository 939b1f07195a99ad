#pragma once
// The process's environment variables and command line as UTF-8 text.
// Windows keeps both in UTF-16; it also has no empty variables for most
// programs (setting one to the empty string removes it), so there an empty
// value reads as absent.
#include <optional>
#include <string>
#include <vector>

namespace vox::platform {

std::optional<std::string> environment_variable(const char* name);

// The arguments the program was started with, its own name first; main's
// argc and argv are used where they are already the system's own form.
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace vox::platform
