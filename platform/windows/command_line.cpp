#include "platform/windows/command_line.h"

#include <string_view>

namespace vox::platform {

std::string quoted_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quotation mark are doubled, and the mark
        // escaped; elsewhere they stand for themselves.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // The closing mark must not be escaped by trailing backslashes.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) line.append(" ").append(quoted_argument(arg));
    return line;
}

}  // namespace vox::platform
