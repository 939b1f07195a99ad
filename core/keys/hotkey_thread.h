#pragma once
// The thread "hotkey": installs the keyboard hook, runs its loop and repairs
// the hook every 5 seconds while no key is held.
#include <chrono>
#include <string>

#include "core/keys/hook_state.h"
#include "platform/key_hook.h"

namespace vox {

inline constexpr std::chrono::milliseconds kHookTimerPeriod{5000};

// Stores the sender and starts the detached thread; panics with
// "hotkey thread" when it cannot be started.
void start_hotkey(Sender<HookEvent> sender);

// The thread's body; returns when the hook cannot be installed or its loop ends.
void hotkey_thread();

// One timer tick: prunes released keys, ends an active hotkey whose keys are
// all up although the hook saw no release, and, when nothing is held,
// installs the hook anew.
void hook_timer_tick();

// VOXTRELLIS_DEBUG present with valid text, read once.
bool debug_enabled();

// The log line for a combination of a key the hook may swallow that
// another program took first, e.g. "Tastenkombination Alt+Esc ist von einem
// anderen Programm belegt".
std::string taken_combination_line(const platform::TakenCombination& taken);

}  // namespace vox
