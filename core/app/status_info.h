#pragma once
// The program's visible state as the pages, the tray and the overlay show it.
#include <nlohmann/json.hpp>
#include <string>

namespace vox {

struct StatusInfo {
    std::string state;    // "idle", "loading", "recording", "transcribing" or "error"
    std::string message;  // the error text for "error", else empty

    bool operator==(const StatusInfo&) const = default;
};

inline nlohmann::ordered_json to_json(const StatusInfo& status) {
    return {{"state", status.state}, {"message", status.message}};
}

}  // namespace vox
