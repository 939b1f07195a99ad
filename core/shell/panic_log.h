#pragma once
// Every panic leaves one line in the log, under the name of its thread.
#include <string>

namespace vox {

std::string panic_log_line(const std::string& thread_name, const std::string& report);

// Installs the process-wide hook; nothing goes to standard error any more.
void install_panic_hook();

}  // namespace vox
