#include <windows.h>

#include "core/util/utf16.h"
#include "platform/thread_name.h"

namespace vox::platform {

namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows before 10 version 1607 lacks the function: it is looked up once,
// at run time, so that the program still starts there.
SetThreadDescriptionFunction set_thread_description() {
    static const auto function = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        FARPROC found = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        return reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void*>(found));
    }();
    return function;
}

}  // namespace

void name_current_thread(const std::string& name) {
    const SetThreadDescriptionFunction describe = set_thread_description();
    if (!describe) return;
    const std::u16string wide = utf16_from_utf8(name);
    describe(GetCurrentThread(), reinterpret_cast<const wchar_t*>(wide.c_str()));
}

}  // namespace vox::platform
