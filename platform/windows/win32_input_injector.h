#pragma once
// Synthetic keyboard input through SendInput; the extra-information word
// travels with each input to every low-level keyboard hook.
#include "platform/input_injector.h"

namespace vox::platform {

class Win32InputInjector : public InputInjector {
public:
    uint32_t send(const std::vector<KeyInput>& inputs) override;
};

}  // namespace vox::platform
