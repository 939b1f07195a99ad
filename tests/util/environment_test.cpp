#include "platform/environment.h"

#include <gtest/gtest.h>

#include "tests/support/test_environment.h"

namespace vox {
namespace {

TEST(Environment, ReadsVariablesAsUtf8) {
    test_env::set("VOX_ENVIRONMENT_PROBE", "Grüße €");
    EXPECT_EQ(platform::environment_variable("VOX_ENVIRONMENT_PROBE"), "Grüße €");
    test_env::set("VOX_ENVIRONMENT_PROBE", "");
    EXPECT_EQ(platform::environment_variable("VOX_ENVIRONMENT_PROBE"),
              test_env::keeps_empty_values ? std::optional<std::string>("") : std::nullopt);
    test_env::unset("VOX_ENVIRONMENT_PROBE");
    EXPECT_EQ(platform::environment_variable("VOX_ENVIRONMENT_PROBE"), std::nullopt);
}

TEST(Environment, LongValuesArriveWhole) {
    const std::string value(5000, 'x');
    test_env::set("VOX_ENVIRONMENT_PROBE", value);
    EXPECT_EQ(platform::environment_variable("VOX_ENVIRONMENT_PROBE"), value);
    test_env::unset("VOX_ENVIRONMENT_PROBE");
}

TEST(Environment, CommandLineStartsWithTheProgram) {
    char program[] = "util_tests";
    char* argv[] = {program, nullptr};
    const std::vector<std::string> arguments = platform::command_line(1, argv);
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments.front().find("util_tests"), std::string::npos);
}

}  // namespace
}  // namespace vox
