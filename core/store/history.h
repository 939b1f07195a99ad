#pragma once
// The dictation history, newest entry first, and its file history.json.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace vox {

struct HistoryEntry {
    uint64_t id = 0;  // creation time in ms since 1970, names the entry
    std::string text;
    uint64_t audio_ms = 0;
    uint64_t took_ms = 0;
    std::string model;  // display name of the model, may be empty

    bool operator==(const HistoryEntry&) const = default;
};

// The list from history.json; empty when the file is missing or rejected
// (a rejected file is logged and kept as history.json.bad).
std::vector<HistoryEntry> load_history();

// Replaces history.json with the compact form of the list. Writes are
// serialised and atomic; a failure is silent.
void save_history(const std::vector<HistoryEntry>& entries);

nlohmann::ordered_json to_json(const HistoryEntry& entry);
nlohmann::ordered_json to_json(const std::vector<HistoryEntry>& entries);

// The compact form: "[", the entries separated by ",", "]"; no blanks.
std::string history_json_text(const std::vector<HistoryEntry>& entries);

Result<std::vector<HistoryEntry>> parse_history_json(std::string_view bytes);

}  // namespace vox
