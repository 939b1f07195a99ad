#include "platform/windows/win32_input_injector.h"

#include <windows.h>

#include "platform/windows/win32_error.h"

namespace vox::platform {

static_assert(kInputKeyUp == KEYEVENTF_KEYUP && kInputUnicode == KEYEVENTF_UNICODE,
              "key input flags are the system's own");

Result<void> Win32InputInjector::send(const std::vector<KeyInput>& inputs) {
    if (inputs.empty()) return {};
    std::vector<INPUT> records(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        records[i].type = INPUT_KEYBOARD;
        records[i].ki.wVk = inputs[i].vk;
        records[i].ki.wScan = inputs[i].scan;
        records[i].ki.dwFlags = inputs[i].flags;
        records[i].ki.time = 0;
        records[i].ki.dwExtraInfo = static_cast<ULONG_PTR>(inputs[i].extra_info);
    }
    if (SendInput(static_cast<UINT>(records.size()), records.data(), sizeof(INPUT)) == records.size()) return {};
    return last_win32_error();
}

}  // namespace vox::platform
