#pragma once
// Passes the keyboard hook's events into the controller channel.
#include "core/app/controller_event.h"
#include "core/keys/hook_state.h"
#include "core/util/channel.h"

namespace vox {

ControllerEvent to_controller_event(HookEvent event);

// Runs until the hook's channel closes; an event the controller can no
// longer take is dropped.
void hotkey_forward_thread(Receiver<HookEvent> hook, Sender<ControllerEvent> controller);

// Starts the forwarder on an unnamed detached thread.
void start_hotkey_forwarder(Receiver<HookEvent> hook, Sender<ControllerEvent> controller);

}  // namespace vox
