#pragma once
// Reader of the GGUF container: header, metadata key/value pairs of every
// value type (nested arrays included) and the tensor directory. Tensor data is
// not read. Every length in the file is checked against the bytes left before
// anything is allocated, and everything kept in memory is charged against a
// fixed budget, so a hostile file can neither crash the reader nor make it
// allocate more than the budget.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "byte_source.h"

namespace transcribe_impl {

enum class GgufType : std::uint32_t {
    uint8 = 0,
    int8 = 1,
    uint16 = 2,
    int16 = 3,
    uint32 = 4,
    int32 = 5,
    float32 = 6,
    boolean = 7,
    string = 8,
    array = 9,
    uint64 = 10,
    int64 = 11,
    float64 = 12,
};

struct GgufValue {
    GgufType type = GgufType::uint8;
    // Scalars: unsigned and bool values, signed values, floating values.
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string text;
    // Arrays: the element type and count; numbers and bools stay as their
    // little-endian bytes from the file, strings and arrays become items.
    GgufType element_type = GgufType::uint8;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> raw;
    std::vector<GgufValue> items;

    std::optional<std::string_view> as_string() const;
    std::optional<bool> as_bool() const;
    std::optional<std::uint64_t> as_unsigned() const;
    std::optional<std::vector<std::string>> as_string_list() const;
};

struct GgufTensorInfo {
    std::string name;
    std::vector<std::uint64_t> dims;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
};

struct GgufFile {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, GgufValue>> metadata;  // file order
    std::vector<GgufTensorInfo> tensors;
    std::uint64_t alignment = 32;
    std::uint64_t data_offset = 0;

    const GgufValue* find(std::string_view key) const;
};

enum class GgufFault {
    truncated,            // the file ends before what it announces
    malformed,            // not GGUF, or a structure no GGUF writer makes
    unsupported_version,  // GGUF, but not version 2 or 3
    too_large,            // more metadata than the budget allows
};

struct GgufError {
    GgufFault fault;
    std::string detail;
};

inline constexpr std::uint64_t gguf_memory_budget = 128ull << 20;

std::variant<GgufFile, GgufError> read_gguf(ByteSource& source, std::uint64_t budget = gguf_memory_budget);

}  // namespace transcribe_impl
