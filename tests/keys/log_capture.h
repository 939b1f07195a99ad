#pragma once
// The log lines written during a test, in order.
#include <string>
#include <vector>

namespace vox::test {

std::vector<std::string> logged_lines();
void clear_log();

}  // namespace vox::test
