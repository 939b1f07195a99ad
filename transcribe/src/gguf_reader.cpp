#include "gguf_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <unordered_set>

namespace transcribe_impl {

namespace {

static_assert(std::endian::native == std::endian::little, "GGUF files are read as little-endian");

constexpr std::uint32_t max_key_length = 65535;
constexpr std::uint32_t max_dims = 4;
constexpr int max_array_depth = 8;
// Smallest number of file bytes one key/value pair or tensor entry can take;
// a count that would need more than the bytes left is refused before any
// allocation.
constexpr std::uint64_t min_pair_bytes = 8 + 4 + 1;
constexpr std::uint64_t min_tensor_bytes = 8 + 4 + 8 + 4 + 8;
// Tensor data is kept at least this aligned in memory, for vector loads.
constexpr std::uint64_t min_data_alignment = 64;

struct Failure {
    GgufError error;
};

[[noreturn]] void fail(GgufFault fault, std::string detail) { throw Failure{{fault, std::move(detail)}}; }

// Fixed size in the file of one scalar element; 0 for strings and arrays.
std::uint64_t scalar_size(GgufType type) {
    switch (type) {
        case GgufType::uint8:
        case GgufType::int8:
        case GgufType::boolean: return 1;
        case GgufType::uint16:
        case GgufType::int16: return 2;
        case GgufType::uint32:
        case GgufType::int32:
        case GgufType::float32: return 4;
        case GgufType::uint64:
        case GgufType::int64:
        case GgufType::float64: return 8;
        case GgufType::string:
        case GgufType::array: return 0;
    }
    return 0;
}

std::uint64_t min_element_bytes(GgufType type) {
    if (type == GgufType::string) return 8;
    if (type == GgufType::array) return 4 + 8;
    return scalar_size(type);
}

class Parser {
public:
    Parser(ByteSource& source, std::uint64_t budget) : source_(source), budget_(budget) {}

    GgufFile parse() {
        GgufFile file;
        read_magic();
        file.version = read_u32("the header");
        if (file.version != 2 && file.version != 3) {
            fail(GgufFault::unsupported_version, "GGUF version " + std::to_string(file.version));
        }
        const std::uint64_t tensor_count = read_u64("the header");
        const std::uint64_t pair_count = read_u64("the header");
        read_metadata(file, pair_count);
        file.alignment = alignment_of(file);
        read_tensors(file, tensor_count);
        place_data(file);
        read_data(file);
        return file;
    }

private:
    void read_magic() {
        char magic[4];
        if (!source_.read(magic, 4)) fail(GgufFault::malformed, "shorter than a GGUF header");
        if (std::memcmp(magic, "GGUF", 4) != 0) fail(GgufFault::malformed, "no GGUF magic");
    }

    void bytes(void* into, std::size_t n, const char* what) {
        if (!source_.read(into, n)) fail(GgufFault::truncated, std::string("file ends inside ") + what);
    }

    template <class T>
    T read_scalar(const char* what) {
        T value;
        bytes(&value, sizeof value, what);
        return value;
    }
    std::uint32_t read_u32(const char* what) { return read_scalar<std::uint32_t>(what); }
    std::uint64_t read_u64(const char* what) { return read_scalar<std::uint64_t>(what); }

    void charge(std::uint64_t n) { charge(n, 1); }
    void charge(std::uint64_t count, std::uint64_t unit) {
        if (count > budget_ / unit) fail(GgufFault::too_large, "metadata exceeds the memory budget");
        budget_ -= count * unit;
    }

    // Refuses a count of elements that cannot fit in the bytes left.
    void check_count(std::uint64_t count, std::uint64_t min_bytes, const char* what) {
        if (min_bytes > 0 && count > source_.remaining() / min_bytes) {
            fail(GgufFault::truncated, std::string("too many ") + what + " for the file's size");
        }
    }

    std::string read_string(std::uint64_t max_length, const char* what) {
        const std::uint64_t length = read_u64(what);
        if (length > max_length) fail(GgufFault::malformed, std::string(what) + " too long");
        if (length > source_.remaining()) fail(GgufFault::truncated, std::string("file ends inside ") + what);
        charge(length);
        std::string text(length, '\0');
        bytes(text.data(), length, what);
        return text;
    }

    GgufType read_type() {
        const std::uint32_t code = read_u32("a value type");
        if (code > static_cast<std::uint32_t>(GgufType::float64)) {
            fail(GgufFault::malformed, "unknown value type " + std::to_string(code));
        }
        return static_cast<GgufType>(code);
    }

    void read_metadata(GgufFile& file, std::uint64_t pair_count) {
        check_count(pair_count, min_pair_bytes, "metadata entries");
        charge(pair_count, sizeof(std::pair<std::string, GgufValue>));
        file.metadata.reserve(pair_count);
        std::unordered_set<std::string> seen;
        for (std::uint64_t i = 0; i < pair_count; ++i) {
            std::string key = read_string(max_key_length, "a metadata key");
            if (key.empty()) fail(GgufFault::malformed, "empty metadata key");
            if (!seen.insert(key).second) fail(GgufFault::malformed, "duplicate metadata key " + key);
            GgufValue value = read_value(read_type(), 0);
            file.metadata.emplace_back(std::move(key), std::move(value));
        }
    }

    GgufValue read_value(GgufType type, int depth) {
        GgufValue value;
        value.type = type;
        switch (type) {
            case GgufType::uint8: value.unsigned_value = read_scalar<std::uint8_t>("a value"); break;
            case GgufType::uint16: value.unsigned_value = read_scalar<std::uint16_t>("a value"); break;
            case GgufType::uint32: value.unsigned_value = read_scalar<std::uint32_t>("a value"); break;
            case GgufType::uint64: value.unsigned_value = read_scalar<std::uint64_t>("a value"); break;
            case GgufType::int8: value.signed_value = read_scalar<std::int8_t>("a value"); break;
            case GgufType::int16: value.signed_value = read_scalar<std::int16_t>("a value"); break;
            case GgufType::int32: value.signed_value = read_scalar<std::int32_t>("a value"); break;
            case GgufType::int64: value.signed_value = read_scalar<std::int64_t>("a value"); break;
            case GgufType::float32: value.float_value = read_scalar<float>("a value"); break;
            case GgufType::float64: value.float_value = read_scalar<double>("a value"); break;
            case GgufType::boolean: value.unsigned_value = read_bool(); break;
            case GgufType::string: value.text = read_string(UINT64_MAX, "a string"); break;
            case GgufType::array: read_array(value, depth + 1); break;
        }
        return value;
    }

    std::uint8_t read_bool() {
        const auto byte = read_scalar<std::uint8_t>("a value");
        if (byte > 1) fail(GgufFault::malformed, "bool value " + std::to_string(byte));
        return byte;
    }

    void read_array(GgufValue& array, int depth) {
        if (depth > max_array_depth) fail(GgufFault::malformed, "arrays nested too deeply");
        array.element_type = read_type();
        array.count = read_u64("an array");
        check_count(array.count, min_element_bytes(array.element_type), "array elements");
        if (const std::uint64_t size = scalar_size(array.element_type); size > 0) {
            read_raw_elements(array, size);
            return;
        }
        charge(array.count, sizeof(GgufValue));
        array.items.reserve(array.count);
        for (std::uint64_t i = 0; i < array.count; ++i) array.items.push_back(read_value(array.element_type, depth));
    }

    void read_raw_elements(GgufValue& array, std::uint64_t size) {
        charge(array.count, size);
        array.raw.resize(array.count * size);
        bytes(array.raw.data(), array.raw.size(), "an array");
        if (array.element_type != GgufType::boolean) return;
        for (std::uint8_t byte : array.raw) {
            if (byte > 1) fail(GgufFault::malformed, "bool value " + std::to_string(byte));
        }
    }

    static std::uint64_t alignment_of(const GgufFile& file) {
        const GgufValue* value = file.find("general.alignment");
        if (value == nullptr) return 32;
        if (value->type != GgufType::uint32 || !std::has_single_bit(value->unsigned_value)) {
            fail(GgufFault::malformed, "general.alignment is not a power of two of type uint32");
        }
        return value->unsigned_value;
    }

    void read_tensors(GgufFile& file, std::uint64_t tensor_count) {
        check_count(tensor_count, min_tensor_bytes, "tensors");
        charge(tensor_count, sizeof(GgufTensorInfo));
        file.tensors.reserve(tensor_count);
        std::unordered_set<std::string> seen;
        for (std::uint64_t i = 0; i < tensor_count; ++i) {
            GgufTensorInfo tensor;
            tensor.name = read_string(max_key_length, "a tensor name");
            if (!seen.insert(tensor.name).second) fail(GgufFault::malformed, "duplicate tensor " + tensor.name);
            const std::uint32_t n_dims = read_u32("the tensor directory");
            if (n_dims == 0 || n_dims > max_dims) refuse(tensor, "has " + std::to_string(n_dims) + " dimensions");
            for (std::uint32_t d = 0; d < n_dims; ++d) tensor.dims.push_back(read_u64("the tensor directory"));
            tensor.type = read_u32("the tensor directory");
            tensor.offset = read_u64("the tensor directory");
            if (tensor.offset % file.alignment != 0) refuse(tensor, "is misaligned");
            tensor.bytes = byte_size(tensor);
            file.tensors.push_back(std::move(tensor));
        }
    }

    [[noreturn]] static void refuse(const GgufTensorInfo& tensor, const std::string& why) {
        fail(GgufFault::malformed, "tensor " + tensor.name + " " + why);
    }

    // The size of the tensor's data, from its type and shape.
    static std::uint64_t byte_size(const GgufTensorInfo& tensor) {
        const std::optional<GgmlTypeSize> size = ggml_type_size(tensor.type);
        if (!size) refuse(tensor, "has unknown type " + std::to_string(tensor.type));
        std::uint64_t elements = 1;
        for (std::uint64_t dim : tensor.dims) {
            if (dim == 0) refuse(tensor, "has an empty dimension");
            if (elements > UINT64_MAX / dim) refuse(tensor, "has too many elements");
            elements *= dim;
        }
        if (tensor.dims.front() % size->block_elements != 0) refuse(tensor, "has rows that are not whole blocks");
        const std::uint64_t blocks = elements / size->block_elements;
        if (blocks > UINT64_MAX / size->block_bytes) refuse(tensor, "has too many elements");
        return blocks * size->block_bytes;
    }

    // Puts the data section after the directory; every tensor must lie inside
    // the file and no two tensors may share bytes.
    void place_data(GgufFile& file) const {
        const std::uint64_t position = source_.position();
        file.data_offset = position + (file.alignment - position % file.alignment) % file.alignment;
        const std::uint64_t room = file.data_offset <= source_.size() ? source_.size() - file.data_offset : 0;
        for (const GgufTensorInfo& tensor : file.tensors) {
            if (file.data_offset > source_.size() || tensor.offset > room || tensor.bytes > room - tensor.offset) {
                fail(GgufFault::truncated, "tensor " + tensor.name + " lies beyond the end of the file");
            }
        }
        refuse_overlaps(file.tensors);
    }

    static void refuse_overlaps(const std::vector<GgufTensorInfo>& tensors) {
        std::vector<const GgufTensorInfo*> by_offset;
        by_offset.reserve(tensors.size());
        for (const GgufTensorInfo& tensor : tensors) by_offset.push_back(&tensor);
        std::sort(by_offset.begin(), by_offset.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
        for (std::size_t i = 1; i < by_offset.size(); ++i) {
            if (by_offset[i - 1]->offset + by_offset[i - 1]->bytes > by_offset[i]->offset) {
                refuse(*by_offset[i], "overlaps tensor " + by_offset[i - 1]->name);
            }
        }
    }

    // The data section up to the end of the last tensor, read into one
    // aligned block; its size is bounded by the file's, checked above. Read,
    // not mapped: the pages of a mapping vanish when someone copies another
    // file over the model in place (a backup, a sync tool, a user's cp), and
    // the next run would die of a bus error.
    void read_data(GgufFile& file) {
        std::uint64_t end = 0;
        for (const GgufTensorInfo& tensor : file.tensors) end = std::max(end, tensor.offset + tensor.bytes);
        if (end == 0) return;
        const std::uint64_t alignment = std::max(file.alignment, min_data_alignment);
        std::shared_ptr<const std::uint8_t[]> data = copy_data(file, end, alignment);
        for (GgufTensorInfo& tensor : file.tensors) tensor.data = data.get() + tensor.offset;
        file.tensor_data = std::move(data);
    }

    std::shared_ptr<const std::uint8_t[]> copy_data(const GgufFile& file, std::uint64_t end, std::uint64_t alignment) {
        std::uint8_t padding[256];
        for (std::uint64_t left = file.data_offset - source_.position(); left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof padding));
            bytes(padding, n, "the padding before the tensor data");
            left -= n;
        }
        const std::align_val_t aligned{alignment};
        std::shared_ptr<std::uint8_t[]> data(new (aligned) std::uint8_t[end],
                                             [aligned](std::uint8_t* p) { ::operator delete[](p, aligned); });
        bytes(data.get(), end, "the tensor data");
        return data;
    }

    ByteSource& source_;
    std::uint64_t budget_;
};

}  // namespace

std::optional<GgmlTypeSize> ggml_type_size(std::uint32_t type) {
    switch (static_cast<GgmlType>(type)) {
        case GgmlType::f32: return GgmlTypeSize{1, 4};
        case GgmlType::f16: return GgmlTypeSize{1, 2};
        case GgmlType::q4_0: return GgmlTypeSize{32, 18};
        case GgmlType::q4_1: return GgmlTypeSize{32, 20};
        case GgmlType::q5_0: return GgmlTypeSize{32, 22};
        case GgmlType::q5_1: return GgmlTypeSize{32, 24};
        case GgmlType::q8_0: return GgmlTypeSize{32, 34};
        case GgmlType::q8_1: return GgmlTypeSize{32, 36};
        case GgmlType::q2_k: return GgmlTypeSize{256, 84};
        case GgmlType::q3_k: return GgmlTypeSize{256, 110};
        case GgmlType::q4_k: return GgmlTypeSize{256, 144};
        case GgmlType::q5_k: return GgmlTypeSize{256, 176};
        case GgmlType::q6_k: return GgmlTypeSize{256, 210};
        case GgmlType::q8_k: return GgmlTypeSize{256, 292};
        case GgmlType::i8: return GgmlTypeSize{1, 1};
        case GgmlType::i16: return GgmlTypeSize{1, 2};
        case GgmlType::i32: return GgmlTypeSize{1, 4};
        case GgmlType::i64: return GgmlTypeSize{1, 8};
        case GgmlType::f64: return GgmlTypeSize{1, 8};
        case GgmlType::bf16: return GgmlTypeSize{1, 2};
    }
    return std::nullopt;
}

std::optional<std::string_view> GgufValue::as_string() const {
    if (type != GgufType::string) return std::nullopt;
    return text;
}

std::optional<bool> GgufValue::as_bool() const {
    if (type != GgufType::boolean) return std::nullopt;
    return unsigned_value != 0;
}

std::optional<std::uint64_t> GgufValue::as_unsigned() const {
    switch (type) {
        case GgufType::uint8:
        case GgufType::uint16:
        case GgufType::uint32:
        case GgufType::uint64: return unsigned_value;
        default: return std::nullopt;
    }
}

std::optional<std::vector<std::string>> GgufValue::as_string_list() const {
    if (type != GgufType::array || element_type != GgufType::string) return std::nullopt;
    std::vector<std::string> list;
    list.reserve(items.size());
    for (const GgufValue& item : items) list.push_back(item.text);
    return list;
}

const GgufValue* GgufFile::find(std::string_view key) const {
    for (const auto& [name, value] : metadata) {
        if (name == key) return &value;
    }
    return nullptr;
}

const GgufTensorInfo* GgufFile::find_tensor(std::string_view name) const {
    for (const GgufTensorInfo& tensor : tensors) {
        if (tensor.name == name) return &tensor;
    }
    return nullptr;
}

std::variant<GgufFile, GgufError> read_gguf(ByteSource& source, std::uint64_t budget) {
    try {
        return Parser(source, budget).parse();
    } catch (const Failure& failure) {
        return failure.error;
    } catch (const std::bad_alloc&) {
        return GgufError{GgufFault::too_large, "out of memory while reading the model file"};
    }
}

}  // namespace transcribe_impl
