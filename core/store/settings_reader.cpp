#include "core/store/settings_reader.h"

#include "core/store/json_record.h"

namespace vox {

namespace {

using SettingsField = JsonField<Settings>;
using ReplacementField = JsonField<Replacement>;

const std::array<ReplacementField, 2> kReplacementFields{{
    {"from", [](JsonCursor& in, Replacement& r) { return store_into(in.read_string(), r.from); }},
    {"to", [](JsonCursor& in, Replacement& r) { return store_into(in.read_string(), r.to); }},
}};

Result<std::vector<Replacement>> read_replacements(JsonCursor& in) {
    return read_json_list<Replacement>(in, [](JsonCursor& c) { return deserialize_replacement(c); });
}

Result<std::vector<std::string>> read_strings(JsonCursor& in) {
    return read_json_list<std::string>(in, [](JsonCursor& c) { return c.read_string(); });
}

template <auto Member>
Result<void> read_text(JsonCursor& in, Settings& s) {
    return store_into(in.read_string(), s.*Member);
}

template <auto Member>
Result<void> read_flag(JsonCursor& in, Settings& s) {
    return store_into(in.read_bool(), s.*Member);
}

const std::array<SettingsField, kSettingsFieldCount> kSettingsFields{{
    {"model", read_text<&Settings::model>},
    {"device", read_text<&Settings::device>},
    {"threads", [](JsonCursor& in, Settings& s) { return store_into(in.read_i32(), s.threads); }},
    {"language", read_text<&Settings::language>},
    {"hotkey", read_text<&Settings::hotkey>},
    {"cancel_key", read_text<&Settings::cancel_key>},
    {"mode", read_text<&Settings::mode>},
    {"microphone", read_text<&Settings::microphone>},
    {"paste_method", read_text<&Settings::paste_method>},
    {"restore_clipboard", read_flag<&Settings::restore_clipboard>},
    {"trailing_space", read_flag<&Settings::trailing_space>},
    {"sounds", read_flag<&Settings::sounds>},
    {"overlay", read_flag<&Settings::overlay>},
    {"live_preview", read_flag<&Settings::live_preview>},
    {"history_limit", [](JsonCursor& in, Settings& s) { return store_into(in.read_u64(), s.history_limit); }},
    {"autostart", read_flag<&Settings::autostart>},
    {"start_hidden", read_flag<&Settings::start_hidden>},
    {"replacements", [](JsonCursor& in, Settings& s) { return store_into(read_replacements(in), s.replacements); }},
    {"vocabulary", [](JsonCursor& in, Settings& s) { return store_into(read_strings(in), s.vocabulary); }},
}};

}  // namespace

Result<Settings> deserialize_settings(JsonCursor& in) {
    return read_json_record(in, default_settings(), kSettingsFields, {"struct Settings", false});
}

Result<Replacement> deserialize_replacement(JsonCursor& in) {
    return read_json_record(in, Replacement{}, kReplacementFields, {"struct Replacement", true});
}

}  // namespace vox
