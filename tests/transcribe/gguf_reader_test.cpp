// The GGUF container reader: good files, each kind of broken file, and
// random mutations of good files with tensor data.
#include "gguf_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "gguf_builder.h"

namespace vox {
namespace {

using namespace transcribe_impl;
using testing::GgufBuilder;

std::variant<GgufFile, GgufError> parse(const std::vector<std::uint8_t>& bytes,
                                        std::uint64_t budget = gguf_memory_budget) {
    MemorySource source(bytes);
    return read_gguf(source, budget);
}

std::vector<std::uint8_t> type_and(std::uint32_t type, std::vector<std::uint8_t> value) {
    std::vector<std::uint8_t> out;
    GgufBuilder::put(out, type);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

template <class T>
std::vector<std::uint8_t> le(T value) {
    std::vector<std::uint8_t> out;
    GgufBuilder::put(out, value);
    return out;
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(GgufReader, ReadsEveryValueType) {
    GgufBuilder b;
    b.raw("u8", type_and(0, le<std::uint8_t>(200)))
        .raw("i8", type_and(1, le<std::int8_t>(-5)))
        .raw("u16", type_and(2, le<std::uint16_t>(60000)))
        .raw("i16", type_and(3, le<std::int16_t>(-300)))
        .u32("u32", 4000000000u)
        .raw("i32", type_and(5, le<std::int32_t>(-70000)))
        .raw("f32", type_and(6, le<float>(0.5f)))
        .boolean("bool", 1)
        .string("text", "Grüße")
        .raw("u64", type_and(10, le<std::uint64_t>(1ull << 40)))
        .raw("i64", type_and(11, le<std::int64_t>(-(1ll << 40))))
        .raw("f64", type_and(12, le<double>(2.25)))
        .raw("numbers", type_and(9, cat({le<std::uint32_t>(5), le<std::uint64_t>(2), le<std::int32_t>(7),
                                          le<std::int32_t>(-7)})))
        .raw("nested", type_and(9, cat({le<std::uint32_t>(9), le<std::uint64_t>(1), le<std::uint32_t>(8),
                                         le<std::uint64_t>(1), le<std::uint64_t>(2), {'o', 'k'}})))
        .strings("list", {"a", "", "c"});
    auto parsed = parse(b.bytes());
    ASSERT_TRUE(std::holds_alternative<GgufFile>(parsed)) << std::get<GgufError>(parsed).detail;
    const GgufFile& file = std::get<GgufFile>(parsed);
    EXPECT_EQ(file.version, 3u);
    ASSERT_EQ(file.metadata.size(), 15u);
    EXPECT_EQ(file.metadata[0].first, "u8");
    EXPECT_EQ(file.find("u8")->unsigned_value, 200u);
    EXPECT_EQ(file.find("i8")->signed_value, -5);
    EXPECT_EQ(file.find("u16")->unsigned_value, 60000u);
    EXPECT_EQ(file.find("i16")->signed_value, -300);
    EXPECT_EQ(file.find("u32")->as_unsigned(), 4000000000u);
    EXPECT_EQ(file.find("i32")->signed_value, -70000);
    EXPECT_EQ(file.find("f32")->float_value, 0.5);
    EXPECT_EQ(file.find("bool")->as_bool(), true);
    EXPECT_EQ(file.find("text")->as_string(), "Grüße");
    EXPECT_EQ(file.find("u64")->unsigned_value, 1ull << 40);
    EXPECT_EQ(file.find("i64")->signed_value, -(1ll << 40));
    EXPECT_EQ(file.find("f64")->float_value, 2.25);
    const GgufValue* numbers = file.find("numbers");
    EXPECT_EQ(numbers->element_type, GgufType::int32);
    EXPECT_EQ(numbers->count, 2u);
    EXPECT_EQ(numbers->raw.size(), 8u);
    const GgufValue* nested = file.find("nested");
    ASSERT_EQ(nested->items.size(), 1u);
    EXPECT_EQ(nested->items[0].as_string_list(), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(file.find("list")->as_string_list(), (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(file.find("missing"), nullptr);
    EXPECT_EQ(file.find("text")->as_bool(), std::nullopt);
}

TEST(GgufReader, ReadsTheTensorDirectory) {
    auto parsed = parse(testing::speech_model().bytes());
    ASSERT_TRUE(std::holds_alternative<GgufFile>(parsed)) << std::get<GgufError>(parsed).detail;
    const GgufFile& file = std::get<GgufFile>(parsed);
    ASSERT_EQ(file.tensors.size(), 2u);
    EXPECT_EQ(file.tensors[0].name, "encoder.conv1.weight");
    EXPECT_EQ(file.tensors[0].dims, (std::vector<std::uint64_t>{4, 2}));
    EXPECT_EQ(file.tensors[1].offset, 32u);
    EXPECT_EQ(file.data_offset % 32, 0u);
    EXPECT_EQ(parse(GgufBuilder().version(2).bytes()).index(), 0u) << "version 2 is read too";
}

TEST(GgufReader, HandsOutEachTensorsData) {
    const auto bytes = testing::typed_tensors().bytes();
    auto parsed = parse(bytes);
    ASSERT_TRUE(std::holds_alternative<GgufFile>(parsed)) << std::get<GgufError>(parsed).detail;
    const GgufFile& file = std::get<GgufFile>(parsed);
    struct Expected {
        const char* name;
        std::uint32_t type;
        std::uint64_t offset;
        std::uint64_t bytes;
    };
    const Expected expected[] = {{"a.bias", 0, 0, 12}, {"a.weight", 1, 32, 24}, {"b.weight", 8, 64, 4 * 34}};
    for (const Expected& e : expected) {
        const GgufTensorInfo* tensor = file.find_tensor(e.name);
        ASSERT_NE(tensor, nullptr) << e.name;
        EXPECT_EQ(tensor->type, e.type) << e.name;
        EXPECT_EQ(tensor->bytes, e.bytes) << e.name;
        ASSERT_NE(tensor->data, nullptr) << e.name;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tensor->data) % 32, 0u) << e.name;
        for (std::uint64_t i = 0; i < e.bytes; ++i) {
            ASSERT_EQ(tensor->data[i], (e.offset + i) % 251) << e.name << " byte " << i;
        }
    }
    EXPECT_EQ(file.find_tensor("c.weight"), nullptr);
    GgufFile copy = file;
    EXPECT_EQ(copy.find_tensor("b.weight")->data, file.find_tensor("b.weight")->data) << "copies share the data";
}

#if defined(__linux__)
// The name of the file mapped at address (with " (deleted)" once it is
// removed); empty where no file is mapped there.
std::string mapped_file_at(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%zx-%zx", &start, &end) != 2 || at < start || at >= end) continue;
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) return {};
        return std::filesystem::path(line.substr(slash)).filename().string();
    }
    return {};
}
#endif

// A model file's tensors are read into memory of their own, whatever the
// data section's alignment in the file: a file copied over the model in place
// (truncated, then written anew) or removed leaves the loaded tensors as they
// were read. Pages mapped from the file would vanish with the truncation.
TEST(GgufReader, ReadsTheTensorDataOfAFileIntoItsOwnMemory) {
    struct Case {
        const char* what;
        std::size_t first_padding;  // tried upwards until the data offset fits
        std::uint64_t data_offset_modulo_64;
    };
    const Case cases[] = {
        {"data within the first page", 0, 0},
        {"data beyond the first page, inside a page", 5000, 0},
        {"data only 32 bytes aligned", 0, 32},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        std::uint64_t data_offset = 0;
        for (std::size_t padding = c.first_padding;; ++padding) {
            bytes = testing::typed_tensors().string("padding", std::string(padding, 'p')).bytes();
            data_offset = std::get<GgufFile>(parse(bytes)).data_offset;
            if (data_offset % 64 == c.data_offset_modulo_64 && data_offset % 4096 != 0) break;
        }
        testing::TempFolder folder;
        const std::filesystem::path path = folder.path() / "model.gguf";
        testing::write_file(path, bytes);
        auto source = FileSource::open(path);
        ASSERT_NE(source, nullptr) << c.what;
        auto parsed = read_gguf(*source);
        ASSERT_TRUE(std::holds_alternative<GgufFile>(parsed)) << c.what;
        const GgufFile file = std::get<GgufFile>(std::move(parsed));
        // In place, as cp does it: the same file, cut to nothing, then other bytes.
        {
            std::ofstream overwrite(path, std::ios::binary | std::ios::trunc);
            overwrite << "not the model any more";
        }
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(file.tensor_data.get()) % 64, 0u) << c.what;
#if defined(__linux__)
        EXPECT_EQ(mapped_file_at(file.tensor_data.get()), "") << c.what;
#endif
        for (const GgufTensorInfo& tensor : file.tensors) {
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(tensor.data) % 32, 0u) << c.what << ": " << tensor.name;
            for (std::uint64_t i = 0; i < tensor.bytes; ++i) {
                ASSERT_EQ(tensor.data[i], bytes[data_offset + tensor.offset + i]) << c.what << ": " << tensor.name;
            }
        }
        source.reset();
        std::filesystem::remove(path);
        EXPECT_EQ(file.find_tensor("b.weight")->data[0], bytes[data_offset + file.find_tensor("b.weight")->offset])
            << c.what;
    }
}

GgufFault fault_of(const std::vector<std::uint8_t>& bytes, std::uint64_t budget = gguf_memory_budget) {
    auto parsed = parse(bytes, budget);
    EXPECT_TRUE(std::holds_alternative<GgufError>(parsed)) << "a broken file was accepted";
    return std::holds_alternative<GgufError>(parsed) ? std::get<GgufError>(parsed).fault : GgufFault::malformed;
}

TEST(GgufReader, RefusesEachKindOfBrokenFile) {
    auto header = [](std::uint32_t version, std::uint64_t tensors, std::uint64_t pairs) {
        return cat({{'G', 'G', 'U', 'F'}, le(version), le(tensors), le(pairs)});
    };
    auto one_pair = [&](std::vector<std::uint8_t> pair) { return cat({header(3, 0, 1), pair}); };
    auto key = [](const std::string& k) { return cat({le<std::uint64_t>(k.size()), {k.begin(), k.end()}}); };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        GgufFault fault;
    };
    const Case cases[] = {
        {"empty file", {}, GgufFault::malformed},
        {"other magic", cat({{'G', 'G', 'M', 'L'}, le<std::uint32_t>(3)}), GgufFault::malformed},
        {"version 1", header(1, 0, 0), GgufFault::unsupported_version},
        {"version 4", header(4, 0, 0), GgufFault::unsupported_version},
        {"big-endian version", header(0x03000000, 0, 0), GgufFault::unsupported_version},
        {"cut in the header", {'G', 'G', 'U', 'F', 3, 0, 0}, GgufFault::truncated},
        {"more pairs than bytes", header(3, 0, 1ull << 60), GgufFault::truncated},
        {"more tensors than bytes", header(3, 1ull << 62, 0), GgufFault::truncated},
        {"key longer than keys may be", one_pair(cat({le<std::uint64_t>(~0ull), le<std::uint64_t>(0)})),
         GgufFault::malformed},
        {"key length beyond the end", one_pair(cat({le<std::uint64_t>(1000), {'a', 'b'}})), GgufFault::truncated},
        {"empty key", one_pair(cat({key(""), le<std::uint32_t>(0), {1}})), GgufFault::malformed},
        {"unknown type", one_pair(cat({key("k"), le<std::uint32_t>(13), {1}})), GgufFault::malformed},
        {"bool of 2", one_pair(cat({key("k"), le<std::uint32_t>(7), {2}})), GgufFault::malformed},
        {"string longer than the file", one_pair(cat({key("k"), le<std::uint32_t>(8), le<std::uint64_t>(1ull << 63)})),
         GgufFault::truncated},
        {"array count beyond the file",
         one_pair(cat({key("k"), le<std::uint32_t>(9), le<std::uint32_t>(12), le<std::uint64_t>(1ull << 61)})),
         GgufFault::truncated},
        {"array of an unknown type",
         one_pair(cat({key("k"), le<std::uint32_t>(9), le<std::uint32_t>(99), le<std::uint64_t>(0)})),
         GgufFault::malformed},
        {"bool array with 7", one_pair(cat({key("k"), le<std::uint32_t>(9), le<std::uint32_t>(7), le<std::uint64_t>(2), {1, 7}})),
         GgufFault::malformed},
        {"value cut off", one_pair(cat({key("k"), le<std::uint32_t>(10), {1, 2, 3}})), GgufFault::truncated},
        {"duplicate key", GgufBuilder().u32("k", 1).u32("k", 2).bytes(), GgufFault::malformed},
        {"alignment of 3", GgufBuilder().u32("general.alignment", 3).bytes(), GgufFault::malformed},
        {"alignment as a string", GgufBuilder().string("general.alignment", "32").bytes(), GgufFault::malformed},
        {"five dimensions", GgufBuilder().tensor("t", {1, 1, 1, 1, 1}, 0).data(32).bytes(), GgufFault::malformed},
        {"no dimensions", GgufBuilder().tensor("t", {}, 0).data(32).bytes(), GgufFault::malformed},
        {"misaligned tensor", GgufBuilder().tensor("t", {1}, 3).data(32).bytes(), GgufFault::malformed},
        {"tensor beyond the end", GgufBuilder().tensor("t", {1}, 64).data(32).bytes(), GgufFault::truncated},
        {"tensor data running past the end", GgufBuilder().tensor("t", {9}, 0).data(32).bytes(), GgufFault::truncated},
        {"unknown tensor type", GgufBuilder().tensor("t", {1}, 0, 99).data(32).bytes(), GgufFault::malformed},
        {"empty dimension", GgufBuilder().tensor("t", {4, 0}, 0).data(32).bytes(), GgufFault::malformed},
        {"element count overflowing", GgufBuilder().tensor("t", {1ull << 32, 1ull << 32, 2}, 0).data(32).bytes(),
         GgufFault::malformed},
        {"byte size overflowing", GgufBuilder().tensor("t", {1ull << 62, 2}, 0, 0).data(32).bytes(),
         GgufFault::malformed},
        {"Q8_0 row of 48 values", GgufBuilder().tensor("t", {48, 1}, 0, 8).data(64).bytes(), GgufFault::malformed},
        {"overlapping tensors", GgufBuilder().tensor("a", {16}, 0).tensor("b", {4}, 32).data(96).bytes(),
         GgufFault::malformed},
        {"duplicate tensor name", GgufBuilder().tensor("t", {1}, 0).tensor("t", {1}, 32).data(64).bytes(),
         GgufFault::malformed},
    };
    for (const Case& c : cases) EXPECT_EQ(fault_of(c.bytes), c.fault) << c.what;
}

TEST(GgufReader, NestingIsBounded) {
    std::vector<std::uint8_t> value = cat({le<std::uint32_t>(4), le<std::uint64_t>(0)});
    for (int depth = 0; depth < 10; ++depth) {
        value = cat({le<std::uint32_t>(9), le<std::uint64_t>(1), value});
    }
    GgufBuilder b;
    b.raw("deep", cat({le<std::uint32_t>(9), value}));
    EXPECT_EQ(fault_of(b.bytes()), GgufFault::malformed);
}

TEST(GgufReader, MetadataBeyondTheBudgetIsRefused) {
    const auto bytes = GgufBuilder().strings("list", std::vector<std::string>(100, "abcdefgh")).bytes();
    EXPECT_EQ(parse(bytes).index(), 0u);
    EXPECT_EQ(fault_of(bytes, 4096), GgufFault::too_large);
}

TEST(GgufReader, EveryCutOfAGoodFileIsRefused) {
    for (const auto& good : {testing::speech_model().bytes(), testing::typed_tensors().bytes()}) {
        ASSERT_EQ(parse(good).index(), 0u);
        for (std::size_t length = 0; length < good.size(); ++length) {
            const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(length));
            EXPECT_EQ(parse(cut).index(), 1u) << "cut at " << length;
        }
    }
}

// Reads every byte of every tensor an accepted file hands out; the sanitizer
// builds catch a pointer or size that leaves the data.
void touch_tensor_data(const GgufFile& file) {
    volatile std::uint8_t sink = 0;
    for (const GgufTensorInfo& tensor : file.tensors) {
        for (std::uint64_t i = 0; i < tensor.bytes; ++i) sink = sink ^ tensor.data[i];
    }
}

// 20,000 seeded mutations of a good file; answers how many were accepted.
int mutation_round(const std::vector<std::uint8_t>& good) {
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> position(0, good.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> edits(1, 8);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> bytes = good;
        for (int e = edits(random); e > 0; --e) {
            switch (random() % 4) {
                case 0: bytes[position(random) % bytes.size()] = static_cast<std::uint8_t>(byte(random)); break;
                case 1: bytes[position(random) % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
                case 2: bytes.resize(position(random) % bytes.size() + 1); break;
                case 3: bytes[position(random) % bytes.size()] = 0xFF; break;
            }
        }
        auto parsed = parse(bytes, 1 << 20);
        if (auto* file = std::get_if<GgufFile>(&parsed)) {
            ++accepted;
            touch_tensor_data(*file);
        }
    }
    return accepted;
}

// Random mutations of good files: the reader must neither crash nor read
// out of bounds (the sanitizer builds watch that) nor hang.
TEST(GgufReader, SurvivesRandomMutations) {
    for (const auto& good : {testing::speech_model().bytes(), testing::typed_tensors().bytes()}) {
        EXPECT_GT(mutation_round(good), 0) << "some mutations only touch values and stay readable";
    }
}

}  // namespace
}  // namespace vox
