#pragma once
// Threads with the names that panic reports show. Workers are detached, as
// every long-running role owns its resources and ends with the process.
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vox {

// The calling thread's name, or "?" when it has none.
std::string current_thread_name();
void set_current_thread_name(std::string name);

// Starts a thread (named, or unnamed when name is empty) that runs body
// guarded: a panic ends the thread and is reported.
std::thread spawn_thread(std::optional<std::string> name, std::function<void()> body);

// The usual form: start and detach.
void spawn_detached(std::optional<std::string> name, std::function<void()> body);

}  // namespace vox
