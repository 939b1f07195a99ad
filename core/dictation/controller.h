#pragma once
// The dictation state machine on the thread "controller": one message at a
// time decides, against the dictation phase and the mode, whether a recording
// starts, stops, is cancelled, or a captured combination is stored.
#include <chrono>

#include "core/app/app.h"
#include "core/app/controller_event.h"
#include "core/util/channel.h"

namespace vox {

// Serves messages until every sender of the channel is gone.
void controller_loop(const AppRef& app, Receiver<ControllerEvent>& events);

// The thread's body.
void controller_thread(AppRef app, Receiver<ControllerEvent> events);

// Starts the thread "controller", detached.
void start_controller(AppRef app, Receiver<ControllerEvent> events);

// Called on the controller thread only, with the moment the message came:
// the recording's edge, however long logging or a lock holds it up.
void start_recording(const AppRef& app, std::chrono::steady_clock::time_point asked);
void stop_recording(const AppRef& app, std::chrono::steady_clock::time_point asked);
void cancel_recording(const AppRef& app);
void store_captured_combination(const AppRef& app, const std::string& combination);

}  // namespace vox
