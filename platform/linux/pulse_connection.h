#pragma once
// One connection to the PulseAudio server with its own event thread (the
// threaded main loop). Callbacks run on that thread; everything else takes
// the loop's lock around libpulse calls.
#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "core/util/result.h"

namespace vox::platform {

class PulseConnection {
public:
    static Result<std::unique_ptr<PulseConnection>> connect();
    // Starts connecting and returns at once, so that the connection can be
    // made ahead of need; null when not even that can start.
    static std::unique_ptr<PulseConnection> begin();
    // Waits until a begun connection is ready or has failed.
    Result<void> wait_until_ready();
    // Stops the event thread: no callback of this connection runs afterwards.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }
    bool ready() const;              // call with the lock held
    std::string last_error() const;  // call with the lock held

    // Waits, with the lock held, until the operation has finished or the
    // connection has broken; takes over the operation's reference.
    void wait(pa_operation* operation);

    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

private:
    PulseConnection() = default;
    static void on_state(pa_context* context, void* loop);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace vox::platform
