/*
 * Gives each keys test fake key state, input injector and clipboard as its platform services, no
 * key hook, a temporary data folder, a reset HookState and an empty log file. TearDown uninstalls
 * every service, so no later code reaches these members after the fixture is destroyed.
 */
#pragma once
// Installs the keyboard doubles and starts every test from a fresh hook state.
#include <gtest/gtest.h>

#include "core/keys/hook_state.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_input_injector.h"
#include "platform/fake/fake_key_hook.h"
#include "platform/fake/fake_key_state.h"
#include "platform/service.h"
#include "tests/keys/log_capture.h"

namespace vox::test {

class KeysFixture : public ::testing::Test {
protected:
    void SetUp() override {
        use_temporary_data_dir();
        platform::install_service<platform::KeyState>(&key_state);
        platform::install_service<platform::InputInjector>(&injector);
        platform::install_service<platform::Clipboard>(&clipboard);
        platform::install_service<platform::KeyHook>(nullptr);
        HookStateGuard state;
        *state = HookState{};
        clear_log();
    }
    void TearDown() override {
        platform::install_service<platform::KeyState>(nullptr);
        platform::install_service<platform::InputInjector>(nullptr);
        platform::install_service<platform::Clipboard>(nullptr);
        platform::install_service<platform::KeyHook>(nullptr);
    }

    platform::FakeKeyState key_state;
    platform::FakeInputInjector injector;
    platform::FakeClipboard clipboard;
};

}  // namespace vox::test
