// The JSON form of the history: a compact array of entries.
#include "core/store/history.h"
#include "core/store/history_reader.h"
#include "core/store/json_events.h"
#include "core/store/json_record.h"

namespace vox {

namespace {

// Templated on a pointer to member, so one reader per value type serves every field of that type;
// store_into leaves the field unchanged when the read fails.
template <auto Member>
Result<void> read_number(JsonCursor& in, HistoryEntry& e) {
    return store_into(in.read_u64(), e.*Member);
}

template <auto Member>
Result<void> read_text(JsonCursor& in, HistoryEntry& e) {
    return store_into(in.read_string(), e.*Member);
}

// This order is both the position order of the array form and the key list of the object form, so
// reordering it changes what positional input means.
const std::array<JsonField<HistoryEntry>, 5> kEntryFields{{
    {"id", read_number<&HistoryEntry::id>},
    {"text", read_text<&HistoryEntry::text>},
    {"audio_ms", read_number<&HistoryEntry::audio_ms>},
    {"took_ms", read_number<&HistoryEntry::took_ms>},
    {"model", read_text<&HistoryEntry::model>},
}};

// The list, the entry and its values: deeper containers are only skipped or rejected.
constexpr int kHistoryReadDepth = 2;

}  // namespace

nlohmann::ordered_json to_json(const HistoryEntry& entry) {
    return nlohmann::ordered_json{{"id", entry.id},
                                  {"text", entry.text},
                                  {"audio_ms", entry.audio_ms},
                                  {"took_ms", entry.took_ms},
                                  {"model", entry.model}};
}

nlohmann::ordered_json to_json(const std::vector<HistoryEntry>& entries) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const HistoryEntry& entry : entries) list.push_back(to_json(entry));
    return list;
}

std::string history_json_text(const std::vector<HistoryEntry>& entries) {
    // Compact output with no indentation; invalid UTF-8 in a text is replaced instead of making
    // dump throw.
    return to_json(entries).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<HistoryEntry> deserialize_history_entry(JsonCursor& in) {
    // all_required is true, so an object must name all five keys and an array must have exactly
    // five elements.
    return read_json_record(in, HistoryEntry{}, kEntryFields, {"struct HistoryEntry", true});
}

Result<std::vector<HistoryEntry>> parse_history_json(std::string_view bytes) {
    // With depth 2, a field value that is an object or array arrives as an opaque event, so
    // reading it fails with an invalid type. An unknown key's container value is skipped as a
    // single event.
    auto events = json_events_from_text(bytes, kHistoryReadDepth);
    if (!events) return err(events.error());
    JsonCursor in(std::move(events.value()));
    return read_json_list<HistoryEntry>(in, [](JsonCursor& c) { return deserialize_history_entry(c); });
}

}  // namespace vox
