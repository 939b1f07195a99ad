#include "core/engine/session.h"

#include <cstring>
#include <utility>

namespace vox {

Session::Session(Session&& other) noexcept
    : model_(std::move(other.model_)), handle_(std::exchange(other.handle_, nullptr)), abort_(std::move(other.abort_)) {}

Session::~Session() {
    if (handle_ != nullptr) transcribe_session_free(handle_);
}

BindingResult<Session> open_session(const Model& model, const SessionOptions& options) {
    transcribe_session_params params;
    std::memset(&params, 0, sizeof params);
    transcribe_session_params_init(&params);
    params.n_threads = options.threads;
    params.low_memory = options.low_memory;
    params.max_context_tokens = options.max_context_tokens;
    transcribe_session* handle = nullptr;
    if (const std::int32_t status = transcribe_session_init(model->handle, &params, &handle); status != 0) {
        return error_from_status(status, "session init");
    }
    return Session(model, handle);
}

// The flag is written by other threads while a run polls it, so it is an
// atomic and the callback reads it with an atomic load.
bool abort_callback(void* user) {
    return user != nullptr && static_cast<const std::atomic<bool>*>(user)->load();
}

void set_abort_flag(Session& session, AbortFlag flag) {
    transcribe_set_abort_callback(session.handle(), abort_callback, flag.get());
    session.keep_abort_flag(std::move(flag));
}

}  // namespace vox
