#include "platform/linux/pulse_connection.h"

namespace vox::platform {

std::unique_ptr<PulseConnection> PulseConnection::begin() {
    std::unique_ptr<PulseConnection> c(new PulseConnection);
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return nullptr;
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Voxtrellis");
    if (!c->context_) return nullptr;
    pa_context_set_state_callback(c->context_, &PulseConnection::on_state, c->loop_);
    if (pa_threaded_mainloop_start(c->loop_) < 0) return nullptr;
    Lock lock(*c);
    // A failure here shows as a failed context when the caller waits.
    (void)pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    return c;
}

Result<void> PulseConnection::wait_until_ready() {
    Lock lock(*this);
    for (;;) {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) return {};
        if (!PA_CONTEXT_IS_GOOD(state)) return err(last_error());
        pa_threaded_mainloop_wait(loop_);
    }
}

Result<std::unique_ptr<PulseConnection>> PulseConnection::connect() {
    std::unique_ptr<PulseConnection> c = begin();
    if (!c) return err("PulseAudio main loop cannot be started");
    if (Result<void> ready = c->wait_until_ready(); !ready) return Error{ready.error()};
    return c;
}

PulseConnection::~PulseConnection() {
    if (context_) {
        pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

bool PulseConnection::ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

std::string PulseConnection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

void PulseConnection::wait(pa_operation* operation) {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && ready()) {
        pa_threaded_mainloop_wait(loop_);
    }
    pa_operation_unref(operation);
}

void PulseConnection::on_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace vox::platform
