#pragma once
// JSON as a flat list of events, the common input of the record readers,
// whether the JSON arrives as text or as an already parsed value. Containers
// deeper than a reader can use are kept as one opaque event without their
// contents, so that skipping them costs neither memory nor recursion.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace vox {

enum class JsonEventKind {
    null,
    boolean,
    integer,
    unsigned_integer,
    floating,
    string,
    binary,
    key,
    begin_object,
    end_object,
    begin_array,
    end_array
};

struct JsonEvent {
    JsonEventKind kind = JsonEventKind::null;
    bool opaque = false;  // a container whose contents were dropped; no end event follows
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsigned_integer = 0;
    std::string text;  // string value, key, or the number as written for a floating value
};

inline JsonEvent json_event(JsonEventKind kind) {
    JsonEvent event;
    event.kind = kind;
    return event;
}

// The text must hold one JSON value with only blanks around it, without a
// byte-order mark, with valid UTF-8 strings. Containers entered at a depth
// greater than keep_depth (the outermost value is depth 1) become opaque.
Result<std::vector<JsonEvent>> json_events_from_text(std::string_view bytes, int keep_depth);

std::vector<JsonEvent> json_events_from_value(const nlohmann::json& value, int keep_depth);
std::vector<JsonEvent> json_events_from_value(const nlohmann::ordered_json& value, int keep_depth);

}  // namespace vox
