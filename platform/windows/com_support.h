#pragma once
// What the COM-based backends share: the apartment a thread must join before
// it calls COM, an owning interface pointer and HRESULTs as error texts.
#include <windows.h>

#include <string>
#include <utility>

namespace vox::platform {

// Holds the calling thread in a COM apartment of the kind the flags ask for
// while it lives (entered anew, or once more when the thread is in one of
// that kind already); a thread in an apartment of another kind keeps that
// one, and result() is then RPC_E_CHANGED_MODE.
class ComApartment {
public:
    explicit ComApartment(DWORD flags) : result_(CoInitializeEx(nullptr, flags)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// Makes sure the calling thread is in a COM apartment: the multi-threaded one
// unless it belongs to one already. It stays in it until it ends, as leaving
// and joining again around each call makes the audio stack of some systems
// drop its devices.
void join_com_apartment();

// Releases the interface it holds.
template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For the functions that hand out a new interface.
    Interface** put() {
        reset();
        return &pointer_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (pointer_) pointer_->Release();
        pointer_ = nullptr;
    }

private:
    Interface* pointer_ = nullptr;
};

// The system's message for an HRESULT, or its number when the system has
// none, followed by " (os error N)".
std::string hresult_text(HRESULT result);

}  // namespace vox::platform
