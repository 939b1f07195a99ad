#pragma once
// Reader of the GGUF container: header, metadata key/value pairs of every
// value type (nested arrays included), the tensor directory and the tensor
// data. Every length in the file is checked against the bytes left before
// anything is allocated, and the metadata kept in memory is charged against a
// fixed budget, so a hostile file can neither crash the reader nor make it
// allocate more than the budget plus the file's own size. Every tensor's type,
// shape, byte size and place are checked against the file before its data is
// handed out.
#include <cstdint>
#include <memory>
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

// Tensor element types by their id in the file. Quantised types store blocks
// of block_elements values in block_bytes bytes each.
enum class GgmlType : std::uint32_t {
    f32 = 0,
    f16 = 1,
    q4_0 = 2,
    q4_1 = 3,
    q5_0 = 6,
    q5_1 = 7,
    q8_0 = 8,
    q8_1 = 9,
    q2_k = 10,
    q3_k = 11,
    q4_k = 12,
    q5_k = 13,
    q6_k = 14,
    q8_k = 15,
    i8 = 24,
    i16 = 25,
    i32 = 26,
    i64 = 27,
    f64 = 28,
    bf16 = 30,
};

struct GgmlTypeSize {
    std::uint64_t block_elements;
    std::uint64_t block_bytes;
};

// Nothing for a type id this reader does not know.
std::optional<GgmlTypeSize> ggml_type_size(std::uint32_t type);

struct GgufTensorInfo {
    std::string name;
    std::vector<std::uint64_t> dims;  // innermost first
    std::uint32_t type = 0;           // a GgmlType
    std::uint64_t offset = 0;         // from GgufFile::data_offset
    std::uint64_t bytes = 0;          // size of its data
    const std::uint8_t* data = nullptr;  // into GgufFile::tensor_data
};

struct GgufFile {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, GgufValue>> metadata;  // file order
    std::vector<GgufTensorInfo> tensors;                       // file order
    std::uint64_t alignment = 32;
    std::uint64_t data_offset = 0;
    // The data of every tensor, read into one block aligned to the file's
    // alignment (at least 64 bytes), so that nothing done to the file later
    // reaches it. The tensors' data pointers point into it: whoever keeps
    // those pointers beyond the GgufFile keeps a copy of this pointer too.
    std::shared_ptr<const std::uint8_t[]> tensor_data;

    const GgufValue* find(std::string_view key) const;
    const GgufTensorInfo* find_tensor(std::string_view name) const;
};

enum class GgufFault {
    truncated,            // the file ends before what it announces
    malformed,            // not GGUF, or a structure no GGUF writer makes
    unsupported_version,  // GGUF, but not version 2 or 3
    too_large,            // more metadata than the budget allows, or no memory for the data
};

struct GgufError {
    GgufFault fault;
    std::string detail;
};

inline constexpr std::uint64_t gguf_memory_budget = 128ull << 20;

// Reads the whole file, the tensor data included (see tensor_data).
std::variant<GgufFile, GgufError> read_gguf(ByteSource& source, std::uint64_t budget = gguf_memory_budget);

}  // namespace transcribe_impl
