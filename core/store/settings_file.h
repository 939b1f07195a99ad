#pragma once
// settings.json: writing the indented form, reading it back, and the
// start-up load with the one-time import of another application's settings.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/store/settings.h"
#include "core/util/result.h"

namespace vox {

// The 19 keys in field order; for the writers and the state snapshot.
nlohmann::ordered_json to_json(const Settings& settings);
nlohmann::ordered_json to_json(const Replacement& replacement);

// Indented by two blanks, no final line break: the bytes of settings.json.
std::string settings_file_text(const Settings& settings);
// No blank and no line break anywhere: the "settings" value of the snapshot.
std::string settings_compact_text(const Settings& settings);

// Replaces settings.json in the data folder. Writes are serialised and
// atomic; a failure is silent.
void save_settings_file(const Settings& settings);

// The text reader: one record (object or positional array), blanks around
// it, nothing else.
Result<Settings> parse_settings_json(std::string_view bytes);

// Readers of an already parsed value (the "save_settings" argument).
Result<Settings> read_settings_object(const nlohmann::json& object);
Result<Settings> read_settings_array(const nlohmann::json& array);
Result<Settings> read_settings_object(const nlohmann::ordered_json& object);
Result<Settings> read_settings_array(const nlohmann::ordered_json& array);

// The settings to start with: settings.json if it reads; on a first start
// (no settings.json, not a probe run) the defaults with what the other
// dictation application had, which are then written as settings.json.
Settings load_settings();

}  // namespace vox
