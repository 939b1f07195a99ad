#pragma once
// Writes small GGUF files for the tests, well-formed unless told otherwise.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vox::testing {

class GgufBuilder {
public:
    GgufBuilder& version(std::uint32_t v) {
        version_ = v;
        return *this;
    }
    GgufBuilder& string(const std::string& key, const std::string& value) {
        begin(key, 8);
        put_string(pairs_, value);
        return *this;
    }
    GgufBuilder& boolean(const std::string& key, std::uint8_t value) {
        begin(key, 7);
        put(pairs_, value);
        return *this;
    }
    GgufBuilder& u32(const std::string& key, std::uint32_t value) {
        begin(key, 4);
        put(pairs_, value);
        return *this;
    }
    GgufBuilder& strings(const std::string& key, const std::vector<std::string>& values) {
        begin(key, 9);
        put(pairs_, std::uint32_t{8});
        put(pairs_, std::uint64_t{values.size()});
        for (const auto& v : values) put_string(pairs_, v);
        return *this;
    }
    // A pair whose value bytes (type included) the test writes itself.
    GgufBuilder& raw(const std::string& key, const std::vector<std::uint8_t>& type_and_value) {
        ++pair_count_;
        put_string(pairs_, key);
        pairs_.insert(pairs_.end(), type_and_value.begin(), type_and_value.end());
        return *this;
    }
    // Type 0 is F32, 1 F16, 8 Q8_0.
    GgufBuilder& tensor(const std::string& name, std::vector<std::uint64_t> dims, std::uint64_t offset,
                        std::uint32_t type = 0) {
        ++tensor_count_;
        put_string(tensors_, name);
        put(tensors_, static_cast<std::uint32_t>(dims.size()));
        for (auto d : dims) put(tensors_, d);
        put(tensors_, type);
        put(tensors_, offset);
        return *this;
    }
    // n bytes of tensor data; byte i of it is i % 251, so that a test sees
    // which bytes it was handed.
    GgufBuilder& data(std::size_t n) {
        data_ = n;
        return *this;
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out = {'G', 'G', 'U', 'F'};
        put(out, version_);
        put(out, tensor_count_);
        put(out, pair_count_);
        out.insert(out.end(), pairs_.begin(), pairs_.end());
        out.insert(out.end(), tensors_.begin(), tensors_.end());
        if (tensor_count_ > 0) {
            while (out.size() % 32 != 0) out.push_back(0);
            for (std::size_t i = 0; i < data_; ++i) out.push_back(static_cast<std::uint8_t>(i % 251));
        }
        return out;
    }

    template <class T>
    static void put(std::vector<std::uint8_t>& out, T value) {
        // resize + memcpy rather than a range insert, which GCC 12 under
        // sanitizers misreads as an overflow (-Wstringop-overflow).
        const std::size_t at = out.size();
        out.resize(at + sizeof(T));
        std::memcpy(out.data() + at, &value, sizeof(T));
    }
    static void put_string(std::vector<std::uint8_t>& out, const std::string& s) {
        put(out, std::uint64_t{s.size()});
        out.insert(out.end(), s.begin(), s.end());
    }

private:
    void begin(const std::string& key, std::uint32_t type) {
        ++pair_count_;
        put_string(pairs_, key);
        put(pairs_, type);
    }

    std::uint32_t version_ = 3;
    std::uint64_t pair_count_ = 0;
    std::uint64_t tensor_count_ = 0;
    std::vector<std::uint8_t> pairs_;
    std::vector<std::uint8_t> tensors_;
    std::size_t data_ = 0;
};

// A speech model of an architecture this build cannot run.
inline GgufBuilder speech_model() {
    GgufBuilder b;
    b.string("general.architecture", "vevovivoz")
        .string("transcribe.variant", "small")
        .strings("transcribe.languages", {"de", "en", "de-AT"})
        .boolean("transcribe.language_detect", 1)
        .u32("general.alignment", 32)
        .tensor("encoder.conv1.weight", {4, 2}, 0)
        .tensor("encoder.conv1.bias", {4}, 32)
        .data(48);
    return b;
}

// A file with tensors of each type the engine's models use: F32, F16 and
// Q8_0 (34-byte blocks of 32 values).
inline GgufBuilder typed_tensors() {
    GgufBuilder b;
    b.string("general.architecture", "whisper")
        .u32("general.alignment", 32)
        .tensor("a.bias", {3}, 0, 0)
        .tensor("a.weight", {4, 3}, 32, 1)
        .tensor("b.weight", {64, 2}, 64, 8)
        .data(64 + 4 * 34);  // exactly to the end of the last tensor
    return b;
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("vox-transcribe-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vox::testing
