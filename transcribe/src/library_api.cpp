// Library-wide entry points: backends, version and the status texts.
#include <array>
#include <string>

#include "api_guard.h"
#include "devices.h"
#include "transcribe.h"

namespace {

constexpr std::array<const char*, 22> status_texts = {
    "success",
    "invalid argument",
    "speech recognition is not implemented for this model's architecture yet",
    "model file not found",
    "the model file could not be read completely",
    "the model file is not a valid GGUF file",
    "the model file is not a supported speech model",
    "not enough memory",
    "no compute backend is available",
    "invalid handle",
    "the model does not support this language",
    "the model does not support this task",
    "the model does not support these timestamps",
    "the run was aborted",
    "record header does not match this library (struct size or ABI version)",
    "the model does not support this option",
    "the device cannot run this model",
    "the input is too long for this model",
    "the output was cut off before its end",
    "the output began repeating itself",
    "the model does not support this role",
    "the input is too short",
};

// A refused load's or run's status text names the reason, on the thread that
// called, until that thread's next call that answers a status: callers form
// their error texts from the status text right after the call.
struct Failure {
    transcribe_status status = TRANSCRIBE_OK;
    std::string text;
};

thread_local Failure last_failure;

}  // namespace

namespace transcribe_impl {

void remember_failure(transcribe_status status, std::string reason) {
    if (status <= TRANSCRIBE_OK || status >= static_cast<transcribe_status>(status_texts.size())) return;
    last_failure.status = status;
    last_failure.text = std::string(status_texts[static_cast<std::size_t>(status)]) + ": " + reason;
}

void forget_failure() {
    last_failure.status = TRANSCRIBE_OK;
    last_failure.text.clear();
}

}  // namespace transcribe_impl

extern "C" {

TRANSCRIBE_API transcribe_status transcribe_init_backends_default(void) {
    return transcribe_impl::guarded([]() -> transcribe_status {
        transcribe_impl::builtin_devices();
        return TRANSCRIBE_OK;
    });
}

TRANSCRIBE_API const char* transcribe_version(void) { return TRANSCRIBE_VERSION; }

TRANSCRIBE_API const char* transcribe_status_string(transcribe_status status) {
    if (status < 0 || status >= static_cast<transcribe_status>(status_texts.size())) return nullptr;
    if (status == last_failure.status && !last_failure.text.empty()) return last_failure.text.c_str();
    return status_texts[static_cast<std::size_t>(status)];
}

}  // extern "C"
