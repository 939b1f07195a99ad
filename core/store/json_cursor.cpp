/*
 * Walks a flat event list with one index, handing out typed values and turning mismatches into
 * error texts that name the value found and the type expected. Past the end, peek and take yield
 * one shared null event, so a reader sees a null instead of running off the list. enter and leave
 * consume a container's open and close events and count the nesting against the budget.
 */
#include "core/store/json_cursor.h"

#include <limits>

namespace vox {

namespace {

const JsonEvent& end_of_input() {
    static const JsonEvent none = json_event(JsonEventKind::null);
    return none;
}

bool opens(const JsonEvent& e) {
    // An opaque container has no end event, so it does not open a level; skipping it passes over
    // its single event.
    return !e.opaque && (e.kind == JsonEventKind::begin_object || e.kind == JsonEventKind::begin_array);
}

bool closes(const JsonEvent& e) { return e.kind == JsonEventKind::end_object || e.kind == JsonEventKind::end_array; }

Error invalid_value(const JsonEvent& found, std::string_view expected) {
    return err("invalid value: " + describe_json_value(found) + ", expected " + std::string(expected));
}

}  // namespace

std::string describe_json_value(const JsonEvent& e) {
    switch (e.kind) {
        case JsonEventKind::boolean:
            return std::string("boolean `") + (e.boolean ? "true" : "false") + "`";
        case JsonEventKind::integer:
            return "integer `" + std::to_string(e.integer) + "`";
        case JsonEventKind::unsigned_integer:
            return "integer `" + std::to_string(e.unsigned_integer) + "`";
        case JsonEventKind::floating:
            return "floating point `" + e.text + "`";
        case JsonEventKind::string:
            return "string \"" + e.text + "\"";
        case JsonEventKind::binary:
            return "byte array";
        case JsonEventKind::begin_object:
            return "map";
        case JsonEventKind::begin_array:
            return "sequence";
        default:
            return "null";
    }
}

Error invalid_type(const JsonEvent& found, std::string_view expected) {
    return err("invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

JsonCursor::JsonCursor(std::vector<JsonEvent> events) : events_(std::move(events)) {}

const JsonEvent& JsonCursor::peek() const { return next_ < events_.size() ? events_[next_] : end_of_input(); }

JsonEvent JsonCursor::take() { return next_ < events_.size() ? std::move(events_[next_++]) : end_of_input(); }

// Counts open containers and stops when the count is back at zero. A scalar stops after one event;
// begin_array, 1, end_array stops after three.
void JsonCursor::skip_value() {
    std::size_t open = 0;
    do {
        const JsonEvent& e = peek();
        if (opens(e)) ++open;
        if (closes(e)) --open;
        ++next_;
    } while (open > 0 && next_ < events_.size());
}

Result<std::string> JsonCursor::read_string() {
    // The wrong event is consumed as well, so the error can describe the value that was found.
    if (peek().kind != JsonEventKind::string) return invalid_type(take(), "a string");
    return std::move(take().text);
}

Result<bool> JsonCursor::read_bool() {
    if (peek().kind != JsonEventKind::boolean) return invalid_type(take(), "a boolean");
    return take().boolean;
}

Result<int32_t> JsonCursor::read_i32() {
    JsonEvent e = take();
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    if (e.kind == JsonEventKind::integer) {
        // The range is checked in 64 bits before narrowing, so 3000000000 is reported as an
        // invalid value instead of wrapping.
        if (e.integer < lo || e.integer > hi) return invalid_value(e, "i32");
        return static_cast<int32_t>(e.integer);
    }
    if (e.kind == JsonEventKind::unsigned_integer) {
        if (e.unsigned_integer > static_cast<uint64_t>(hi)) return invalid_value(e, "i32");
        return static_cast<int32_t>(e.unsigned_integer);
    }
    return invalid_type(e, "i32");
}

Result<uint64_t> JsonCursor::read_u64() {
    JsonEvent e = take();
    // A non-negative value may arrive as either integer kind; only a negative signed value is
    // refused.
    if (e.kind == JsonEventKind::unsigned_integer) return e.unsigned_integer;
    if (e.kind == JsonEventKind::integer) {
        if (e.integer < 0) return invalid_value(e, "u64");
        return static_cast<uint64_t>(e.integer);
    }
    return invalid_type(e, "u64");
}

Result<void> JsonCursor::enter() {
    // Entering at depth 126 is allowed and makes 127; entering at depth 127 fails.
    if (depth_ + 1 >= kNestingBudget) return err("recursion limit exceeded");
    ++depth_;
    take();
    return {};
}

void JsonCursor::leave() {
    --depth_;
    take();
}

}  // namespace vox
