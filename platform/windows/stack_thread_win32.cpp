/*
 * Runs a body on a new Win32 thread with a chosen stack reservation and blocks until the thread
 * ends. A heap-allocated Start carries the name and the body across CreateThread, whose entry
 * point takes ownership of it.
 */
#include "platform/windows/stack_thread_win32.h"

#include <windows.h>

#include <memory>

#include "core/util/named_thread.h"
#include "platform/windows/win32_error.h"

namespace vox::platform {

namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

DWORD WINAPI thread_main(void* data) {
    // Owns the Start that run_and_join allocated, so it is freed when the thread returns.
    std::unique_ptr<Start> start(static_cast<Start*>(data));
    set_current_thread_name(start->name);
    start->body();
    return 0;
}

}  // namespace

Result<void> Win32StackThreads::run_and_join(std::size_t stack_bytes, const std::string& name,
                                             std::function<void()> body) {
    auto* start = new Start{name, std::move(body)};
    HANDLE thread = CreateThread(nullptr, stack_bytes, thread_main, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        Error error = last_win32_error();
        // The thread never started, so nothing else frees start. The error is read before the
        // delete, so the delete cannot overwrite it.
        delete start;
        return error;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
}

}  // namespace vox::platform
