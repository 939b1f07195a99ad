#pragma once
// A tiny Whisper model with random weights in our GGUF layout, written from
// scratch for the tests: 80 mel bins, 64 features, 4 heads, 2 layers each
// side, a 0.64 s audio context, 256 byte tokens plus a few merges, three
// languages and 100 timestamps. Tests change the tensor list before
// writing, to break the file on purpose.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gguf_builder.h"
#include "math/tensor_ops.h"

namespace vox::testing {

struct TestTensor {
    std::string name;
    std::vector<std::uint64_t> dims;
    std::uint32_t type;  // 0 F32, 1 F16, 8 Q8_0
    std::vector<float> values;
};

// GPT-2's byte-to-unicode text of one byte.
inline std::string byte_text(int b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    int code = b;
    if (!printable) {
        int next = 256;
        for (int i = 0; i < b; ++i) {
            const bool p = (i >= 33 && i <= 126) || (i >= 161 && i <= 172) || (i >= 174 && i <= 255);
            if (!p) ++next;
        }
        code = next;
    }
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

struct TestVocabulary {
    std::vector<std::string> tokens;
    std::vector<std::string> merges;
};

// The 256 byte tokens, then the merges that spell " Müller", "Gu", "ten"
// and " Morgen" (a name the test prompts with and two pieces of a greeting).
inline TestVocabulary test_vocabulary() {
    TestVocabulary v;
    for (int b = 0; b < 256; ++b) v.tokens.push_back(byte_text(b));
    const std::string space = byte_text(' ');
    const std::string u_umlaut = byte_text(0xC3) + byte_text(0xBC);
    const std::vector<std::pair<std::string, std::string>> merges = {
        {space, "M"},
        {byte_text(0xC3), byte_text(0xBC)},
        {"l", "l"},
        {space + "M", u_umlaut},
        {"ll", "e"},
        {"lle", "r"},
        {space + "M" + u_umlaut, "ller"},
        {"G", "u"},
        {"t", "e"},
        {"te", "n"},
        {space + "M", "o"},
        {"r", "g"},
        {"rg", "e"},
        {"rge", "n"},
        {space + "Mo", "rgen"},
    };
    for (const auto& [left, right] : merges) {
        v.merges.push_back(left + " " + right);
        v.tokens.push_back(left + right);
    }
    return v;
}

// Noise in bursts of 0.1 s, loud enough and uneven enough that the
// recogniser decodes it as it would speech.
inline std::vector<float> bursts(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = normal(random) * ((i / 1600) % 2 == 0 ? 1.0f : 0.01f);
    return samples;
}

struct TestModelShape {
    int n_mels = 80, n_audio_ctx = 64, d = 64, heads = 4, layers = 2, n_text_ctx = 64;
};

class TestModelFile {
public:
    explicit TestModelFile(std::uint32_t matrix_type = 1, unsigned seed = 7) : random_(seed) {
        vocabulary_ = test_vocabulary();
        text_tokens_ = static_cast<int>(vocabulary_.tokens.size());
        for (const char* name :
             {"<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|de|>", "<|fr|>", "<|translate|>", "<|transcribe|>",
              "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>", "<|notimestamps|>"}) {
            vocabulary_.tokens.push_back(name);
        }
        for (int t = 0; t < 100; ++t) vocabulary_.tokens.push_back("<|" + std::to_string(t * 0.02).substr(0, 4) + "|>");
        suppress_tokens_begin = {' ', eot()};
        add_tensors(matrix_type);
    }

    int n_vocab() const { return static_cast<int>(vocabulary_.tokens.size()); }
    // The texts of the tokens and the merges, to write other ones.
    TestVocabulary& vocabulary() { return vocabulary_; }
    int eot() const { return text_tokens_; }
    int sot() const { return text_tokens_ + 1; }
    int language_begin() const { return text_tokens_ + 2; }
    int timestamp_begin() const { return text_tokens_ + 11; }
    const TestModelShape& shape() const { return shape_; }
    std::vector<TestTensor>& tensors() { return tensors_; }
    TestTensor* find(const std::string& name) {
        for (auto& t : tensors_) {
            if (t.name == name) return &t;
        }
        return nullptr;
    }

    // How the Q8_0 matrices are written: "panels16" as the converter writes
    // them, "rows" row after row, or with the key left out (empty) row after
    // row as files written before the panels were.
    std::string q8_0_layout = "panels16";
    // Metadata keys to leave out or to write with another value.
    std::vector<std::string> skip_keys;
    std::vector<std::pair<std::string, std::uint32_t>> override_u32;
    std::vector<std::int32_t> suppress_tokens = {'"', '#'};
    std::vector<std::int32_t> suppress_tokens_begin;

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> pairs, directory, data;
        std::uint64_t n_pairs = 0;
        write_metadata(pairs, n_pairs);
        for (const TestTensor& t : tensors_) {
            while (data.size() % 32 != 0) data.push_back(0);
            GgufBuilder::put_string(directory, t.name);
            GgufBuilder::put(directory, static_cast<std::uint32_t>(t.dims.size()));
            for (auto d : t.dims) GgufBuilder::put(directory, d);
            GgufBuilder::put(directory, t.type);
            GgufBuilder::put(directory, static_cast<std::uint64_t>(data.size()));
            encode(t, q8_0_layout == "panels16", data);
        }
        std::vector<std::uint8_t> out = {'G', 'G', 'U', 'F'};
        GgufBuilder::put(out, std::uint32_t{3});
        GgufBuilder::put(out, static_cast<std::uint64_t>(tensors_.size()));
        GgufBuilder::put(out, n_pairs);
        out.insert(out.end(), pairs.begin(), pairs.end());
        out.insert(out.end(), directory.begin(), directory.end());
        while (out.size() % 32 != 0) out.push_back(0);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

private:
    static void encode(const TestTensor& t, bool panels, std::vector<std::uint8_t>& data) {
        const std::size_t at = data.size();
        const std::size_t n = t.values.size();
        if (t.type == 0) {
            data.resize(at + n * 4);
            std::memcpy(data.data() + at, t.values.data(), n * 4);
        } else if (t.type == 1) {
            data.resize(at + n * 2);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint16_t h = transcribe_math::f32_to_f16(t.values[i]);
                std::memcpy(data.data() + at + i * 2, &h, 2);
            }
        } else {
            data.resize(at + n / 32 * 34);
            transcribe_math::quantize_q8_0(t.values.data(), static_cast<std::int64_t>(n), data.data() + at);
            if (panels && t.dims.size() == 2) {
                const std::vector<std::uint8_t> rows(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
                transcribe_math::q8_0_rows_to_panels(rows.data(), static_cast<std::int64_t>(t.dims[1]),
                                                     static_cast<std::int64_t>(t.dims[0]), data.data() + at);
            }
        }
    }

    void write_metadata(std::vector<std::uint8_t>& out, std::uint64_t& n) const {
        auto key = [&](const std::string& name, std::uint32_t type) {
            for (const auto& skipped : skip_keys) {
                if (skipped == name) return false;
            }
            ++n;
            GgufBuilder::put_string(out, name);
            GgufBuilder::put(out, type);
            return true;
        };
        auto u32 = [&](const std::string& name, std::uint32_t value) {
            for (const auto& [overridden, replacement] : override_u32) {
                if (overridden == name) value = replacement;
            }
            if (key(name, 4)) GgufBuilder::put(out, value);
        };
        auto strings = [&](const std::string& name, const std::vector<std::string>& values) {
            if (!key(name, 9)) return;
            GgufBuilder::put(out, std::uint32_t{8});
            GgufBuilder::put(out, static_cast<std::uint64_t>(values.size()));
            for (const auto& v : values) GgufBuilder::put_string(out, v);
        };
        auto ints = [&](const std::string& name, const std::vector<std::int32_t>& values) {
            if (!key(name, 9)) return;
            GgufBuilder::put(out, std::uint32_t{5});
            GgufBuilder::put(out, static_cast<std::uint64_t>(values.size()));
            for (auto v : values) GgufBuilder::put(out, v);
        };
        if (key("general.architecture", 8)) GgufBuilder::put_string(out, "whisper");
        if (key("general.alignment", 4)) GgufBuilder::put(out, std::uint32_t{32});
        if (key("transcribe.variant", 8)) GgufBuilder::put_string(out, "test");
        if (!q8_0_layout.empty() && key("transcribe.q8_0_layout", 8)) GgufBuilder::put_string(out, q8_0_layout);
        strings("transcribe.languages", {"en", "de", "fr"});
        if (key("transcribe.language_detect", 7)) GgufBuilder::put(out, std::uint8_t{1});
        const TestModelShape& s = shape_;
        u32("whisper.n_mels", s.n_mels);
        u32("whisper.n_audio_ctx", s.n_audio_ctx);
        u32("whisper.n_audio_state", s.d);
        u32("whisper.n_audio_head", s.heads);
        u32("whisper.n_audio_layer", s.layers);
        u32("whisper.n_text_ctx", s.n_text_ctx);
        u32("whisper.n_text_state", s.d);
        u32("whisper.n_text_head", s.heads);
        u32("whisper.n_text_layer", s.layers);
        u32("whisper.n_vocab", static_cast<std::uint32_t>(n_vocab()));
        strings("whisper.vocab", vocabulary_.tokens);
        strings("whisper.merges", vocabulary_.merges);
        const std::uint32_t e = static_cast<std::uint32_t>(eot());
        u32("whisper.token.eot", e);
        u32("whisper.token.sot", e + 1);
        u32("whisper.token.language_begin", e + 2);
        u32("whisper.token.translate", e + 5);
        u32("whisper.token.transcribe", e + 6);
        u32("whisper.token.sot_lm", e + 7);
        u32("whisper.token.sot_prev", e + 8);
        u32("whisper.token.no_speech", e + 9);
        u32("whisper.token.no_timestamps", e + 10);
        u32("whisper.token.timestamp_begin", e + 11);
        ints("whisper.suppress_tokens", suppress_tokens);
        ints("whisper.suppress_tokens_begin", suppress_tokens_begin);
    }

    std::vector<float> random_values(std::size_t n, float mean, float spread) {
        std::normal_distribution<float> normal(mean, spread);
        std::vector<float> v(n);
        for (float& x : v) x = normal(random_);
        return v;
    }

    void add(const std::string& name, std::vector<std::uint64_t> dims, std::uint32_t type, float mean = 0.0f,
             float spread = 0.1f) {
        std::size_t n = 1;
        for (auto d : dims) n *= d;
        tensors_.push_back({name, std::move(dims), type, random_values(n, mean, spread)});
    }

    void norm(const std::string& prefix, std::uint64_t d) {
        add(prefix + ".weight", {d}, 0, 1.0f, 0.1f);
        add(prefix + ".bias", {d}, 0, 0.0f, 0.1f);
    }

    void linear(const std::string& prefix, std::uint64_t in, std::uint64_t out, std::uint32_t type, bool bias = true) {
        add(prefix + ".weight", {in, out}, type, 0.0f, 1.0f / std::sqrt(static_cast<float>(in)));
        if (bias) add(prefix + ".bias", {out}, 0, 0.0f, 0.05f);
    }

    void attention(const std::string& prefix, std::uint64_t d, std::uint32_t type) {
        linear(prefix + ".query", d, d, type);
        linear(prefix + ".key", d, d, type, false);
        linear(prefix + ".value", d, d, type);
        linear(prefix + ".out", d, d, type);
    }

    void mlp(const std::string& prefix, std::uint64_t d, std::uint32_t type) {
        linear(prefix + ".0", d, 4 * d, type);
        linear(prefix + ".2", 4 * d, d, type);
    }

    void add_tensors(std::uint32_t type) {
        const auto d = static_cast<std::uint64_t>(shape_.d);
        const auto mels = static_cast<std::uint64_t>(shape_.n_mels);
        add("encoder.conv1.weight", {3, mels, d}, 1, 0.0f, 0.1f);
        add("encoder.conv1.bias", {d}, 0, 0.0f, 0.05f);
        add("encoder.conv2.weight", {3, d, d}, 1, 0.0f, 0.1f);
        add("encoder.conv2.bias", {d}, 0, 0.0f, 0.05f);
        add("encoder.positional_embedding", {d, static_cast<std::uint64_t>(shape_.n_audio_ctx)}, 0, 0.0f, 0.2f);
        for (int i = 0; i < shape_.layers; ++i) {
            const std::string p = "encoder.blocks." + std::to_string(i);
            norm(p + ".attn_ln", d);
            attention(p + ".attn", d, type);
            norm(p + ".mlp_ln", d);
            mlp(p + ".mlp", d, type);
        }
        norm("encoder.ln_post", d);
        add("decoder.token_embedding.weight", {d, static_cast<std::uint64_t>(n_vocab())}, type, 0.0f, 0.5f);
        add("decoder.positional_embedding", {d, static_cast<std::uint64_t>(shape_.n_text_ctx)}, 0, 0.0f, 0.2f);
        for (int i = 0; i < shape_.layers; ++i) {
            const std::string p = "decoder.blocks." + std::to_string(i);
            norm(p + ".attn_ln", d);
            attention(p + ".attn", d, type);
            norm(p + ".cross_attn_ln", d);
            attention(p + ".cross_attn", d, type);
            norm(p + ".mlp_ln", d);
            mlp(p + ".mlp", d, type);
        }
        norm("decoder.ln", d);
    }

    std::mt19937 random_;
    TestModelShape shape_;
    TestVocabulary vocabulary_;
    int text_tokens_ = 0;
    std::vector<TestTensor> tensors_;
};

}  // namespace vox::testing
