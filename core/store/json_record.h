#pragma once
// Reading a record in either of its two JSON forms: an object whose known
// keys may come in any order, each once, extra keys skipped; or an array
// that gives the fields by position. A record is read whole or not at all.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/json_cursor.h"

namespace vox {

template <class Record>
struct JsonField {
    std::string_view name;
    Result<void> (*read)(JsonCursor& in, Record& record);
};

// all_required: every field must be present (an object names them all, an
// array has exactly one element per field); otherwise absent fields keep the
// starting record's values and an array may be shorter.
struct JsonRecordShape {
    std::string_view name;  // "struct Settings"
    bool all_required;
};

template <class T>
Result<void> store_into(Result<T> read, T& field) {
    if (!read) return err(read.error());
    field = std::move(read.value());
    return {};
}

namespace detail {

template <class Record, std::size_t N>
Result<Record> read_keyed_record(JsonCursor& in, Record record, const std::array<JsonField<Record>, N>& fields,
                                 const JsonRecordShape& shape) {
    if (auto entered = in.enter(); !entered) return err(entered.error());
    std::array<bool, N> seen{};
    while (in.peek().kind == JsonEventKind::key) {
        std::string key = in.take().text;
        std::size_t i = 0;
        while (i < N && fields[i].name != key) ++i;
        if (i == N) {
            in.skip_value();
            continue;
        }
        if (seen[i]) return err("duplicate field `" + key + "`");
        seen[i] = true;
        if (auto read = fields[i].read(in, record); !read) return err(read.error());
    }
    in.leave();
    for (std::size_t i = 0; shape.all_required && i < N; ++i)
        if (!seen[i]) return err("missing field `" + std::string(fields[i].name) + "`");
    return record;
}

template <class Record, std::size_t N>
Result<Record> read_positional_record(JsonCursor& in, Record record, const std::array<JsonField<Record>, N>& fields,
                                      const JsonRecordShape& shape) {
    if (auto entered = in.enter(); !entered) return err(entered.error());
    std::size_t count = 0;
    for (; in.peek().kind != JsonEventKind::end_array; ++count) {
        if (count >= N) {
            in.skip_value();
            continue;
        }
        if (auto read = fields[count].read(in, record); !read) return err(read.error());
    }
    in.leave();
    if (count > N || (shape.all_required && count < N))
        return err("invalid length " + std::to_string(count) + ", expected " + std::string(shape.name) + " with " +
                   (shape.all_required ? "" : "at most ") + std::to_string(N) + " elements");
    return record;
}

}  // namespace detail

template <class Record, std::size_t N>
Result<Record> read_json_record(JsonCursor& in, Record start, const std::array<JsonField<Record>, N>& fields,
                                const JsonRecordShape& shape) {
    const JsonEvent& first = in.peek();
    if (!first.opaque && first.kind == JsonEventKind::begin_object)
        return detail::read_keyed_record(in, std::move(start), fields, shape);
    if (!first.opaque && first.kind == JsonEventKind::begin_array)
        return detail::read_positional_record(in, std::move(start), fields, shape);
    return invalid_type(in.take(), shape.name);
}

// An array whose every element is read by read_element.
template <class T, class ReadElement>
Result<std::vector<T>> read_json_list(JsonCursor& in, ReadElement read_element) {
    const JsonEvent& first = in.peek();
    if (first.opaque || first.kind != JsonEventKind::begin_array) return invalid_type(in.take(), "a sequence");
    if (auto entered = in.enter(); !entered) return err(entered.error());
    std::vector<T> items;
    while (in.peek().kind != JsonEventKind::end_array) {
        Result<T> item = read_element(in);
        if (!item) return err(item.error());
        items.push_back(std::move(item.value()));
    }
    in.leave();
    return items;
}

}  // namespace vox
