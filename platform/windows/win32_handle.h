/*
 * Owns at most one kernel handle and closes it on reset, destruction or move-assignment. A move
 * leaves the source empty and copying is deleted, so exactly one owner closes each handle.
 */
#pragma once
// A kernel handle closed once; null and INVALID_HANDLE_VALUE mean none.
#include <windows.h>

#include <utility>

namespace vox::platform {

class Win32Handle {
public:
    Win32Handle() = default;
    // INVALID_HANDLE_VALUE is stored as null, so callers test a single value; a failed CreateFileW
    // converts to false.
    explicit Win32Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Win32Handle(Win32Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Win32Handle& operator=(Win32Handle&& other) noexcept {
        if (this != &other) {
            // The held handle is closed before the other's is taken. The self check keeps a
            // self-move from closing the handle it would keep.
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;
    ~Win32Handle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace vox::platform
