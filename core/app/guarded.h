#pragma once
// A value behind a lock of its own. A thread that ends by a panic while it
// holds the lock poisons it: the value may be half-changed, so every later
// attempt to take the lock panics too instead of reading it.
#include <exception>
#include <mutex>
#include <utility>

#include "core/util/panic.h"

namespace vox {

template <class T>
class Guarded {
public:
    class Access {
    public:
        explicit Access(Guarded& owner)
            : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
            if (owner_.poisoned_) panic("lock poisoned by a panic of another thread");
        }
        ~Access() {
            if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
        }
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

        T& operator*() { return owner_.value_; }
        T* operator->() { return &owner_.value_; }

    private:
        Guarded& owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    // Holds the lock until the returned access goes.
    Access lock() { return Access(*this); }

    // A copy taken under the lock.
    T get() { return *lock(); }
    void set(T value) { *lock() = std::move(value); }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace vox
