#include "platform/linux/pulse_connection.h"

namespace vox::platform {

Result<std::unique_ptr<PulseConnection>> PulseConnection::connect() {
    std::unique_ptr<PulseConnection> c(new PulseConnection);
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return err("PulseAudio main loop cannot be created");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Voxtrellis");
    if (!c->context_) return err("PulseAudio context cannot be created");
    pa_context_set_state_callback(c->context_, &PulseConnection::on_state, c->loop_);
    if (pa_threaded_mainloop_start(c->loop_) < 0) return err("PulseAudio main loop cannot be started");

    Lock lock(*c);
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return err(c->last_error());
    for (;;) {
        pa_context_state_t state = pa_context_get_state(c->context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return err(c->last_error());
        pa_threaded_mainloop_wait(c->loop_);
    }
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
