#pragma once
// One running instance per user session: a named mutex marks it, and a later
// start hands its arguments and working folder to the running instance's
// host window (a WM_COPYDATA message) and ends.
#include <functional>
#include <string>
#include <vector>

namespace vox::platform::win32 {

// True when this start holds the mutex now (kept until the process ends);
// false when another instance holds it, after handing it our start.
bool claim_single_instance(const std::vector<std::string>& args);

// The message a start hands over, and its reading by the running instance;
// a message that is not one gives no arguments and no folder.
std::string second_start_message(const std::vector<std::string>& args, const std::string& cwd);
void read_second_start(const std::string& message, std::vector<std::string>& args, std::string& cwd);

}  // namespace vox::platform::win32
