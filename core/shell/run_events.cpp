/*
 * Turns the host's exit events into log lines: a request with its optional code, a fixed line for
 * the exit, and nothing for other kinds.
 */
#include "core/shell/run_events.h"

#include "core/store/log.h"

namespace vox {

std::optional<std::string> run_event_line(RunEventKind kind, std::optional<int> code) {
    switch (kind) {
        case RunEventKind::exit_requested:
            // Code 0 gives "Beenden angefordert (Code Some(0))"; no code gives "(Code None)".
            return "Beenden angefordert (Code " + (code ? "Some(" + std::to_string(*code) + ")" : std::string("None")) +
                   ")";
        case RunEventKind::exit:
            return std::string("Beendet");
        default:
            return std::nullopt;
    }
}

void on_run_event(RunEventKind kind, std::optional<int> code) {
    if (auto line = run_event_line(kind, code)) append_log(*line);
}

}  // namespace vox
