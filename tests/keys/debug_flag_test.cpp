#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/keys/hook_procedure.h"
#include "core/keys/hotkey_thread.h"
#include "tests/keys/keys_fixture.h"
#include "tests/support/test_environment.h"

namespace vox {
namespace {

// The flag is read once per process, so each case runs in a fresh one.
class DebugFlag : public test::KeysFixture {
protected:
    void SetUp() override {
        KeysFixture::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

bool logged(const std::string& line) {
    const auto lines = test::logged_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(DebugFlag, AnyValidValueEnablesTheExtraLines) {
    EXPECT_EXIT(
        {
            // Even an empty value, where the system keeps one.
            test_env::set("VOXTRELLIS_DEBUG", test_env::keeps_empty_values ? "" : "1");
            set_hotkeys("ctrl_left+super_left", "escape");
            keyboard_hook_proc({0xA2, true, 0});
            keyboard_hook_proc({0x41, true, 0});
            std::exit(debug_enabled() && logged("Taste 0xa2 runter") && test::logged_lines().size() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DebugFlag, AbsentOrInvalidTextDisablesThem) {
    EXPECT_EXIT(
        {
            test_env::set_ill_formed("VOXTRELLIS_DEBUG");
            keyboard_hook_proc({0xA2, true, 0});
            std::exit(!debug_enabled() && test::logged_lines().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            test_env::unset("VOXTRELLIS_DEBUG");
            std::exit(debug_enabled() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vox
