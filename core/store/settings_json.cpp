// The JSON forms of settings: the writers and the readers' entry points.
#include "core/store/json_events.h"
#include "core/store/settings_file.h"
#include "core/store/settings_reader.h"

namespace vox {

namespace {

// Never throws: a text that is not valid UTF-8 is written with U+FFFD.
std::string dump(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class Json>
Result<Settings> read_parsed(const Json& value) {
    JsonCursor in(json_events_from_value(value, kSettingsReadDepth));
    return deserialize_settings(in);
}

}  // namespace

nlohmann::ordered_json to_json(const Replacement& replacement) {
    return nlohmann::ordered_json{{"from", replacement.from}, {"to", replacement.to}};
}

nlohmann::ordered_json to_json(const Settings& s) {
    nlohmann::ordered_json replacements = nlohmann::ordered_json::array();
    for (const Replacement& r : s.replacements) replacements.push_back(to_json(r));
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["model"] = s.model;
    j["device"] = s.device;
    j["threads"] = s.threads;
    j["language"] = s.language;
    j["hotkey"] = s.hotkey;
    j["cancel_key"] = s.cancel_key;
    j["mode"] = s.mode;
    j["microphone"] = s.microphone;
    j["paste_method"] = s.paste_method;
    j["restore_clipboard"] = s.restore_clipboard;
    j["trailing_space"] = s.trailing_space;
    j["sounds"] = s.sounds;
    j["overlay"] = s.overlay;
    j["live_preview"] = s.live_preview;
    j["history_limit"] = s.history_limit;
    j["autostart"] = s.autostart;
    j["start_hidden"] = s.start_hidden;
    j["replacements"] = std::move(replacements);
    j["vocabulary"] = s.vocabulary;
    return j;
}

std::string settings_file_text(const Settings& settings) { return dump(to_json(settings), 2); }

std::string settings_compact_text(const Settings& settings) { return dump(to_json(settings), -1); }

Result<Settings> parse_settings_json(std::string_view bytes) {
    auto events = json_events_from_text(bytes, kSettingsReadDepth);
    if (!events) return err(events.error());
    JsonCursor in(std::move(events.value()));
    return deserialize_settings(in);
}

Result<Settings> read_settings_object(const nlohmann::json& object) { return read_parsed(object); }
Result<Settings> read_settings_array(const nlohmann::json& array) { return read_parsed(array); }
Result<Settings> read_settings_object(const nlohmann::ordered_json& object) { return read_parsed(object); }
Result<Settings> read_settings_array(const nlohmann::ordered_json& array) { return read_parsed(array); }

}  // namespace vox
