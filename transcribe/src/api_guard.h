#pragma once
// Every function of the C interface that answers a status runs its body
// through guarded(). No exception may cross the interface: a caller in C or
// in another language cannot catch it, and the host process would end. And
// the reason for the previous call's failure is forgotten first, so that
// transcribe_status_string explains only the failure just answered.
#include <new>
#include <stdexcept>
#include <string>

#include "transcribe.h"

namespace transcribe_impl {

// Why the model load or the run just answered failed, for the status text
// on this thread; nothing when it succeeded or gave no reason.
void remember_failure(transcribe_status status, std::string reason);
void forget_failure();

template <class Body>
transcribe_status guarded(Body&& body) noexcept {
    forget_failure();
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return TRANSCRIBE_ERR_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        return TRANSCRIBE_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return TRANSCRIBE_ERR_BACKEND;
    }
}

}  // namespace transcribe_impl
