/*
 * Checks that quoted_argument and command_line build text which the system's own parser,
 * CommandLineToArgvW, splits back into exactly the arguments given, and that quotes appear only
 * where an argument needs them. Each case is checked twice: against the expected text, and by a
 * round trip through the system parser.
 */
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: the shell header depends on it.
#include <shellapi.h>

#include "platform/windows/command_line.h"
#include "platform/windows/wide_text.h"

namespace vox::platform {
namespace {

// How the program's runtime splits a command line: the system's own parser.
std::vector<std::string> split_by_the_system(const std::string& line) {
    int count = 0;
    // The returned array is one block allocated by the system, which is why a single LocalFree
    // below releases all the strings at once.
    wchar_t** wide = CommandLineToArgvW(wide_from_utf8(line).c_str(), &count);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return args;
}

struct QuotingCase {
    std::string argument;
    std::string quoted;
};

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    const QuotingCase cases[] = {
        {"--continue-at", "--continue-at"},
        {"-", "-"},
        {"", "\"\""},
        {"C:\\Users\\Jörg\\a b.part", "\"C:\\Users\\Jörg\\a b.part\""},
        {"C:\\ohne\\Leerzeichen\\", "C:\\ohne\\Leerzeichen\\"},
        {"C:\\mit Leerzeichen\\", "\"C:\\mit Leerzeichen\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\\\b c", "\"a\\\\b c\""},
        {"tab\there", "\"tab\there\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"https://host.invalid/x?y=1&z=%20", "https://host.invalid/x?y=1&z=%20"},
    };
    for (const QuotingCase& c : cases) {
        EXPECT_EQ(quoted_argument(c.argument), c.quoted) << c.argument;
        EXPECT_EQ(split_by_the_system("p.exe " + c.quoted), (std::vector<std::string>{"p.exe", c.argument}))
            << c.argument;
    }
}

TEST(WindowsCommandLine, TheProgramPathStandsInQuotes) {
    // The empty argument must come out as "" so the parser still counts it, and the program path
    // is quoted because of its blank.
    const std::string line = command_line("C:\\Program Files\\curl\\curl.exe", {"--output", "a b", ""});
    EXPECT_EQ(line, "\"C:\\Program Files\\curl\\curl.exe\" --output \"a b\" \"\"");
    EXPECT_EQ(split_by_the_system(line),
              (std::vector<std::string>{"C:\\Program Files\\curl\\curl.exe", "--output", "a b", ""}));
}

}  // namespace
}  // namespace vox::platform
