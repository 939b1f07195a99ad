#pragma once
// Typed reading over a list of JSON events with the strict rules of the
// store's records: exact types, integer ranges without fractions or
// exponents, and error texts that say what was found and what was expected.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/json_events.h"
#include "core/util/result.h"

namespace vox {

class JsonCursor {
public:
    // Containers that are read (not skipped) may be nested this deep at most,
    // the outermost one counting as the first level.
    static constexpr int kNestingBudget = 128;

    explicit JsonCursor(std::vector<JsonEvent> events);

    const JsonEvent& peek() const;
    JsonEvent take();
    // Passes over one whole value, however deeply nested, without recursion.
    void skip_value();

    Result<std::string> read_string();
    Result<bool> read_bool();
    Result<int32_t> read_i32();
    Result<uint64_t> read_u64();

    // Entering and leaving a container that is read; entering fails once the
    // nesting budget is used up.
    Result<void> enter();
    void leave();

private:
    std::vector<JsonEvent> events_;
    std::size_t next_ = 0;
    int depth_ = 0;
};

// "string \"x\"", "integer `5`", "map"... as the error texts name a value.
std::string describe_json_value(const JsonEvent& event);
Error invalid_type(const JsonEvent& found, std::string_view expected);

}  // namespace vox
