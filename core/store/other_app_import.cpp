#include "core/store/other_app_import.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/keys/key_names.h"
#include "core/store/file_io.h"
#include "core/store/known_folder.h"

namespace vox {

namespace {

using nlohmann::json;

constexpr int kNestingBudget = 128;

// One JSON value under the same text rules as settings.json: blanks around
// it, nothing else behind it, no byte-order mark, nesting budget.
std::optional<json> parse_store(const std::string& bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    bool too_deep = false;
    // The callback's depth counts the containers already open around a value.
    json::parser_callback_t watch_depth = [&too_deep](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth + 1 >= kNestingBudget)
            too_deep = true;
        return true;
    };
    json value = json::parse(bytes.begin(), bytes.end(), watch_depth, /*allow_exceptions=*/false);
    if (value.is_discarded() || too_deep) return std::nullopt;
    return value;
}

// Follows object keys only; any other value on the way means "absent".
const json* find_path(const json& root, std::initializer_list<const char*> keys) {
    const json* at = &root;
    for (const char* key : keys) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

void take_text(const json& store, std::initializer_list<const char*> keys, std::string& field) {
    const json* value = find_path(store, keys);
    if (value && value->is_string()) field = value->get<std::string>();
}

void apply_store(const json& store, Settings& settings) {
    const json* binding = find_path(store, {"settings", "bindings", "transcribe", "current_binding"});
    if (binding && binding->is_string() && parse_combo(binding->get<std::string>()))
        settings.hotkey = binding->get<std::string>();
    take_text(store, {"settings", "selected_microphone"}, settings.microphone);
    take_text(store, {"settings", "selected_language"}, settings.language);
    const json* push_to_talk = find_path(store, {"settings", "push_to_talk"});
    if (push_to_talk && push_to_talk->is_boolean()) settings.mode = push_to_talk->get<bool>() ? "ptt" : "toggle";
}

}  // namespace

void import_other_app_settings(Settings& settings) {
    auto roaming = roaming_app_data_dir();
    if (!roaming) return;
    FileRead store_file = read_file(*roaming / kOtherAppFolderName / "settings_store.json");
    if (store_file.outcome != FileRead::Outcome::read) return;
    if (auto store = parse_store(store_file.bytes)) apply_store(*store, settings);
}

}  // namespace vox
