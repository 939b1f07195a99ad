#pragma once
// A Windows program receives one command line, which its C runtime splits
// into arguments again; these build a line that splits back into exactly the
// arguments given.
#include <string>
#include <vector>

namespace vox::platform {

// One argument quoted when it needs it: blanks, tabs, line breaks, quotation
// marks or nothing at all. Backslashes count only before a quotation mark.
std::string quoted_argument(const std::string& argument);

// The program in plain quotation marks (the system splits off the program
// name by its own simpler rule, which knows no escapes), then each argument.
std::string command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace vox::platform
