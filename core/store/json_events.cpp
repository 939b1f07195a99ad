/*
 * Turns JSON text or an already parsed value into the flat event list, keeping containers up to
 * keep_depth and replacing each deeper one with a single opaque begin event. Text goes through the
 * SAX parser into EventCollector, whose hidden_levels_ counter drops every event inside a dropped
 * container. Parsed values go through the recursive walk, which stops at the same depth. Parse
 * errors come back as the library's message without its bracketed prefix.
 */
#include "core/store/json_events.h"

#include "core/util/utf8.h"

namespace vox {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Collects the events of nlohmann's SAX parser, which reads without
// recursion, so any nesting depth is survived.
class EventCollector {
public:
    explicit EventCollector(int keep_depth) : keep_depth_(keep_depth) {}

    bool null() { return add(json_event(JsonEventKind::null)); }
    bool boolean(bool value) {
        JsonEvent e = json_event(JsonEventKind::boolean);
        e.boolean = value;
        return add(std::move(e));
    }
    bool number_integer(int64_t value) {
        JsonEvent e = json_event(JsonEventKind::integer);
        e.integer = value;
        return add(std::move(e));
    }
    bool number_unsigned(uint64_t value) {
        JsonEvent e = json_event(JsonEventKind::unsigned_integer);
        e.unsigned_integer = value;
        return add(std::move(e));
    }
    // The number is kept as written, not as the parsed double, so error texts show it exactly as
    // it appears in the file.
    bool number_float(double, const std::string& written) { return add_text(JsonEventKind::floating, written); }
    bool string(std::string& value) { return add_text(JsonEventKind::string, value); }
    bool binary(nlohmann::json::binary_t&) { return add(json_event(JsonEventKind::binary)); }
    bool key(std::string& name) { return add_text(JsonEventKind::key, name); }
    bool start_object(std::size_t) { return open(JsonEventKind::begin_object); }
    bool end_object() { return close(JsonEventKind::end_object); }
    bool start_array(std::size_t) { return open(JsonEventKind::begin_array); }
    bool end_array() { return close(JsonEventKind::end_array); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // Returning false stops parsing at the first error, and sax_parse then reports failure.
        error_ = syntax_error_text(ex.what());
        return false;
    }

    std::vector<JsonEvent> events;
    const std::string& error() const { return error_; }

private:
    static std::string syntax_error_text(std::string_view what) {
        // "[json.exception.parse_error.101] parse error at line 1, ..." -> "parse error at line 1, ..."
        if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos)
            what.remove_prefix(end + 2);
        // The message quotes the bytes it last read, which may be invalid UTF-8.
        return lossy_utf8(what);
    }

    bool add(JsonEvent event) {
        // Events inside a dropped container are discarded, and returning true keeps the parser
        // going through it.
        if (hidden_levels_ == 0) events.push_back(std::move(event));
        return true;
    }
    bool add_text(JsonEventKind kind, const std::string& text) {
        if (hidden_levels_ == 0) {
            JsonEvent e = json_event(kind);
            e.text = text;
            events.push_back(std::move(e));
        }
        return true;
    }
    // depth_ counts every container, kept or hidden. With keep_depth 2, the list is at depth 1 and
    // an entry at 2, so an object value at 3 becomes one opaque event. An array inside that
    // object, at 4, raises hidden_levels_ to 2 and adds nothing.
    bool open(JsonEventKind kind) {
        ++depth_;
        if (hidden_levels_ > 0 || depth_ > keep_depth_) {
            // Only the outermost hidden container leaves an event, and it gets no matching end
            // event.
            if (hidden_levels_++ == 0) {
                JsonEvent e = json_event(kind);
                e.opaque = true;
                events.push_back(std::move(e));
            }
            return true;
        }
        return add(json_event(kind));
    }
    bool close(JsonEventKind kind) {
        --depth_;
        // The close matching a hidden open is dropped, including the one that belongs to the
        // opaque event itself.
        if (hidden_levels_ > 0) {
            --hidden_levels_;
            return true;
        }
        return add(json_event(kind));
    }

    int keep_depth_;
    int depth_ = 0;
    int hidden_levels_ = 0;
    std::string error_;
};

template <class Json>
void walk(const Json& value, int depth, int keep_depth, std::vector<JsonEvent>& out) {
    JsonEvent e;
    switch (value.type()) {
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array: {
            bool is_object = value.is_object();
            e.kind = is_object ? JsonEventKind::begin_object : JsonEventKind::begin_array;
            // Beyond keep_depth the walk stops, which also bounds its recursion.
            e.opaque = depth > keep_depth;
            out.push_back(std::move(e));
            if (depth > keep_depth) return;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (is_object) {
                    JsonEvent key = json_event(JsonEventKind::key);
                    key.text = it.key();
                    out.push_back(std::move(key));
                }
                walk(*it, depth + 1, keep_depth, out);
            }
            out.push_back(json_event(is_object ? JsonEventKind::end_object : JsonEventKind::end_array));
            return;
        }
        case nlohmann::json::value_t::string:
            e.kind = JsonEventKind::string;
            e.text = value.template get_ref<const std::string&>();
            break;
        case nlohmann::json::value_t::boolean:
            e.kind = JsonEventKind::boolean;
            e.boolean = value.template get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
            e.kind = JsonEventKind::integer;
            e.integer = value.template get<int64_t>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            e.kind = JsonEventKind::unsigned_integer;
            e.unsigned_integer = value.template get<uint64_t>();
            break;
        case nlohmann::json::value_t::number_float:
            e.kind = JsonEventKind::floating;
            // dump gives the stored value's text form, which need not match how the number was
            // first written.
            e.text = value.dump();
            break;
        case nlohmann::json::value_t::binary:
            e.kind = JsonEventKind::binary;
            break;
        default:
            e.kind = JsonEventKind::null;
            break;
    }
    out.push_back(std::move(e));
}

}  // namespace

Result<std::vector<JsonEvent>> json_events_from_text(std::string_view bytes, int keep_depth) {
    // A leading byte-order mark is refused with its own message instead of being passed to the
    // parser.
    if (bytes.starts_with(kByteOrderMark)) return err("byte-order mark before the value at line 1 column 1");
    EventCollector collector(keep_depth);
    // Strict mode requires the input to end after the single value, apart from whitespace.
    bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &collector, nlohmann::json::input_format_t::json,
                                        /*strict=*/true);
    if (!ok) return err(collector.error());
    return std::move(collector.events);
}

std::vector<JsonEvent> json_events_from_value(const nlohmann::json& value, int keep_depth) {
    std::vector<JsonEvent> out;
    walk(value, 1, keep_depth, out);
    return out;
}

std::vector<JsonEvent> json_events_from_value(const nlohmann::ordered_json& value, int keep_depth) {
    std::vector<JsonEvent> out;
    walk(value, 1, keep_depth, out);
    return out;
}

}  // namespace vox
