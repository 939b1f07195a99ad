#pragma once
// The log lines written during a test, read back from the log file of a
// temporary data folder.
#include <string>
#include <vector>

namespace vox::test {

// Points VOXTRELLIS_DATA (and HOME and the XDG folders) at a temporary
// folder of this process, once.
void use_temporary_data_dir();
// The messages of the log, without their time stamps, in order.
std::vector<std::string> logged_lines();
void clear_log();

}  // namespace vox::test
