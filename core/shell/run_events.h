#pragma once
// The end of the program in the log: an exit request with its code, then the
// exit itself.
#include <optional>
#include <string>

namespace vox {

enum class RunEventKind { exit_requested, exit, other };

// The log line of a run event, if it has one.
std::optional<std::string> run_event_line(RunEventKind kind, std::optional<int> code);

// Logs the line of a run event; never prevents the exit.
void on_run_event(RunEventKind kind, std::optional<int> code);

}  // namespace vox
