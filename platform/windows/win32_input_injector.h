#pragma once
// Synthetic keyboard input through SendInput; the extra-information word
// travels with each input to every low-level keyboard hook. Input the
// system does not take (another desktop, a window of higher integrity
// level) is an error with the system's text.
#include "platform/input_injector.h"

namespace vox::platform {

class Win32InputInjector : public InputInjector {
public:
    Result<void> send(const std::vector<KeyInput>& inputs) override;
};

}  // namespace vox::platform
