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
    GgufBuilder& tensor(const std::string& name, std::vector<std::uint64_t> dims, std::uint64_t offset) {
        ++tensor_count_;
        put_string(tensors_, name);
        put(tensors_, static_cast<std::uint32_t>(dims.size()));
        for (auto d : dims) put(tensors_, d);
        put(tensors_, std::uint32_t{0});
        put(tensors_, offset);
        return *this;
    }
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
            out.resize(out.size() + data_, 0x11);
        }
        return out;
    }

    template <class T>
    static void put(std::vector<std::uint8_t>& out, T value) {
        std::uint8_t b[sizeof(T)];
        std::memcpy(b, &value, sizeof(T));
        out.insert(out.end(), b, b + sizeof(T));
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
        .data(64);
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
