#pragma once
// Synthetic keyboard input into the focused application. The inputs follow
// the Windows keyboard input record, since virtual-key codes are the
// program's key vocabulary on every OS.
#include <cstdint>
#include <vector>

#include "core/util/result.h"

namespace vox::platform {

inline constexpr uint32_t kInputKeyUp = 0x0002;    // otherwise key-down
inline constexpr uint32_t kInputUnicode = 0x0004;  // scan holds a UTF-16 code unit, vk is 0

struct KeyInput {
    uint16_t vk = 0;
    uint16_t scan = 0;
    uint32_t flags = 0;
    // Handed back in the KeyEvent that the key hook sees for this input.
    uint64_t extra_info = 0;
    bool operator==(const KeyInput&) const = default;
};

class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Sends the inputs in order as one uninterrupted batch. An error means
    // that not all of them went out: the inputs before the failure may have.
    // Callable from any thread.
    virtual Result<void> send(const std::vector<KeyInput>& inputs) = 0;
};

}  // namespace vox::platform
