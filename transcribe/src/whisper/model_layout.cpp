#include "model_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

namespace transcribe_impl::whisper {

namespace {

using transcribe_math::WeightType;

struct Failure {
    std::string detail;
};

[[noreturn]] void fail(std::string detail) { throw Failure{std::move(detail)}; }

// Generous bounds on every size the file gives: far above any real Whisper
// model, low enough that buffers sized from them stay reasonable.
constexpr std::uint64_t max_mels = 256;
constexpr std::uint64_t max_ctx = 4096;
constexpr std::uint64_t max_state = 8192;
constexpr std::uint64_t max_heads = 128;
constexpr std::uint64_t max_layers = 128;
constexpr std::uint64_t max_vocab = 1u << 20;
// Whisper's longest token is 66 bytes of vocabulary text. Every token a run
// decodes is copied into its texts, so one huge token would make even a
// short run hold gigabytes.
constexpr std::size_t max_token_text = 512;
constexpr std::size_t max_merge_text = 2 * max_token_text + 1;
// All tokens, and all merges, together: Whisper's take under 1 MiB each.
constexpr std::uint64_t max_list_text = 16u << 20;

const GgufValue& require(const GgufFile& file, const std::string& key) {
    const GgufValue* value = file.find(key);
    if (value == nullptr) fail("metadata " + key + " is missing");
    return *value;
}

int read_count(const GgufFile& file, const std::string& key, std::uint64_t low, std::uint64_t high) {
    const GgufValue& value = require(file, key);
    if (value.type != GgufType::uint32) fail("metadata " + key + " is not a uint32");
    if (value.unsigned_value < low || value.unsigned_value > high) {
        fail("metadata " + key + " = " + std::to_string(value.unsigned_value) + " is out of range");
    }
    return static_cast<int>(value.unsigned_value);
}

void check_heads(int state, int heads, const char* what) {
    if (state % heads != 0) fail(std::string(what) + " state is not a multiple of its head count");
}

HyperParameters read_hparams(const GgufFile& file) {
    HyperParameters h;
    h.n_mels = read_count(file, "whisper.n_mels", 1, max_mels);
    h.n_audio_ctx = read_count(file, "whisper.n_audio_ctx", 1, max_ctx);
    h.n_audio_state = read_count(file, "whisper.n_audio_state", 1, max_state);
    h.n_audio_head = read_count(file, "whisper.n_audio_head", 1, max_heads);
    h.n_audio_layer = read_count(file, "whisper.n_audio_layer", 1, max_layers);
    h.n_text_ctx = read_count(file, "whisper.n_text_ctx", 8, max_ctx);
    h.n_text_state = read_count(file, "whisper.n_text_state", 1, max_state);
    h.n_text_head = read_count(file, "whisper.n_text_head", 1, max_heads);
    h.n_text_layer = read_count(file, "whisper.n_text_layer", 1, max_layers);
    h.n_vocab = read_count(file, "whisper.n_vocab", 1, max_vocab);
    check_heads(h.n_audio_state, h.n_audio_head, "audio");
    check_heads(h.n_text_state, h.n_text_head, "text");
    return h;
}

SpecialTokens read_special(const GgufFile& file, const HyperParameters& h) {
    const std::uint64_t last = static_cast<std::uint64_t>(h.n_vocab) - 1;
    auto token = [&](const char* name) { return read_count(file, std::string("whisper.token.") + name, 0, last); };
    SpecialTokens s;
    s.eot = token("eot");
    s.sot = token("sot");
    s.translate = token("translate");
    s.transcribe = token("transcribe");
    s.sot_prev = token("sot_prev");
    s.sot_lm = token("sot_lm");
    s.no_speech = token("no_speech");
    s.no_timestamps = token("no_timestamps");
    s.timestamp_begin = token("timestamp_begin");
    s.language_begin = token("language_begin");
    // Text tokens come first, then the special ones, then the timestamps:
    // the decoding rules rely on that order.
    for (int id :
         {s.sot, s.translate, s.transcribe, s.sot_prev, s.sot_lm, s.no_speech, s.no_timestamps, s.language_begin}) {
        if (id <= s.eot || id >= s.timestamp_begin) fail("special token ids are not in the expected order");
    }
    return s;
}

// Each text is checked before the list is copied.
std::vector<std::string> read_strings(const GgufFile& file, const std::string& key, std::size_t max_text) {
    const GgufValue& value = require(file, key);
    if (value.type != GgufType::array || value.element_type != GgufType::string) {
        fail("metadata " + key + " is not an array of strings");
    }
    std::uint64_t total = 0;
    for (const GgufValue& item : value.items) {
        if (item.text.size() > max_text) {
            fail("metadata " + key + " holds a text longer than " + std::to_string(max_text) + " bytes");
        }
        total += item.text.size();
    }
    if (total > max_list_text) fail("metadata " + key + " holds more than " + std::to_string(max_list_text) + " bytes");
    return *value.as_string_list();
}

std::vector<int> read_token_list(const GgufFile& file, const std::string& key, int n_vocab) {
    const GgufValue* value = file.find(key);
    if (value == nullptr) return {};
    if (value->type != GgufType::array || value->element_type != GgufType::int32) {
        fail("metadata " + key + " is not an array of int32");
    }
    std::vector<int> ids(value->count);
    // An empty list has no bytes to copy from (its data pointer is null).
    if (!ids.empty()) std::memcpy(ids.data(), value->raw.data(), ids.size() * sizeof(std::int32_t));
    for (int id : ids) {
        if (id < 0 || id >= n_vocab) fail("metadata " + key + " names a token outside the vocabulary");
    }
    return ids;
}

Vocabulary read_vocabulary(const GgufFile& file, const HyperParameters& h, const SpecialTokens& s) {
    Vocabulary v;
    v.tokens = read_strings(file, "whisper.vocab", max_token_text);
    if (v.tokens.size() != static_cast<std::size_t>(h.n_vocab)) fail("whisper.vocab does not hold n_vocab tokens");
    v.merges = read_strings(file, "whisper.merges", max_merge_text);
    v.languages = read_strings(file, "transcribe.languages", max_token_text);
    if (v.languages.empty() || static_cast<std::uint64_t>(s.language_begin) + v.languages.size() >
                                   static_cast<std::uint64_t>(s.timestamp_begin)) {
        fail("the language tokens do not fit between the special tokens and the timestamps");
    }
    v.suppress = read_token_list(file, "whisper.suppress_tokens", h.n_vocab);
    v.suppress_at_begin = read_token_list(file, "whisper.suppress_tokens_begin", h.n_vocab);
    return v;
}

// Whether the file's Q8_0 matrices lie in the panel layout the products read,
// or row after row, as files written before that layout hold them.
bool q8_0_in_panels(const GgufFile& file) {
    const GgufValue* value = file.find(key_q8_0_layout);
    if (value == nullptr) return false;
    const std::optional<std::string_view> layout = value->as_string();
    if (!layout) fail(std::string("metadata ") + key_q8_0_layout + " is not a string");
    if (*layout == q8_0_layout_panels) return true;
    if (*layout == q8_0_layout_rows) return false;
    fail(std::string("metadata ") + key_q8_0_layout + " names a layout this engine does not know");
}

// A copy of all the file's tensor data (aligned as the reader aligns it),
// into which the Q8_0 matrices of a file in rows are laid out in panels; the
// model then holds this copy alone, and the file's data goes with the file.
std::shared_ptr<std::uint8_t[]> copy_tensor_data(const GgufFile& file) {
    constexpr std::align_val_t alignment{64};
    const std::uint8_t* base = file.tensor_data.get();
    std::size_t size = 0;
    for (const GgufTensorInfo& tensor : file.tensors) {
        if (tensor.data != nullptr) size = std::max(size, static_cast<std::size_t>(tensor.data - base + tensor.bytes));
    }
    auto* data = static_cast<std::uint8_t*>(::operator new(std::max<std::size_t>(size, 1), alignment));
    std::shared_ptr<std::uint8_t[]> copy(data, [](std::uint8_t* p) { ::operator delete(p, alignment); });
    if (size > 0) std::memcpy(data, base, size);
    return copy;
}

bool has_q8_0_tensors(const GgufFile& file) {
    return std::any_of(file.tensors.begin(), file.tensors.end(), [](const GgufTensorInfo& tensor) {
        return tensor.type == static_cast<std::uint32_t>(WeightType::q8_0);
    });
}

// Looks tensors up by name and hands out their data only after checking
// shape and type; the reader has checked that the data lies within the file.
// With a copy of the data given, the tensors are handed out from the copy,
// their Q8_0 matrices laid out in panels there.
class TensorTable {
public:
    TensorTable(const GgufFile& file, std::uint8_t* copy) : file_(file), copy_(copy) {}

    const float* vector(const std::string& name, int n) {
        return static_cast<const float*>(check(name, {static_cast<std::uint64_t>(n)}, {WeightType::f32}).data);
    }

    const float* table(const std::string& name, int cols, int rows) {
        const std::uint64_t c = static_cast<std::uint64_t>(cols), r = static_cast<std::uint64_t>(rows);
        return static_cast<const float*>(check(name, {c, r}, {WeightType::f32}).data);
    }

    Matrix matrix(const std::string& name, int cols, int rows) {
        const std::uint64_t c = static_cast<std::uint64_t>(cols), r = static_cast<std::uint64_t>(rows);
        const Found found = check(name, {c, r}, matrix_types);
        if (copy_ != nullptr && found.type == WeightType::q8_0) {
            transcribe_math::q8_0_rows_to_panels(file_.find_tensor(name)->data, rows, cols,
                                                 const_cast<void*>(found.data));
        }
        return as_matrix(found, rows, cols);
    }

    // A convolution of kernel width 3 as a matrix: one row per output
    // channel, columns ordered (input channel, tap).
    Matrix convolution(const std::string& name, int in, int out) {
        const std::uint64_t i = static_cast<std::uint64_t>(in), o = static_cast<std::uint64_t>(out);
        return as_matrix(check(name, {3, i, o}, matrix_types), out, 3 * in);
    }

private:
    struct Found {
        const void* data;
        WeightType type;
    };

    static constexpr std::initializer_list<WeightType> matrix_types = {WeightType::f32, WeightType::f16,
                                                                       WeightType::q8_0};

    static Matrix as_matrix(Found found, int rows, int cols) {
        return Matrix{found.type, found.data, static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols)};
    }

    Found check(const std::string& name, const std::vector<std::uint64_t>& dims,
                std::initializer_list<WeightType> types) {
        const GgufTensorInfo* tensor = file_.find_tensor(name);
        if (tensor == nullptr || tensor->data == nullptr) fail("tensor " + name + " is missing");
        if (tensor->dims != dims) fail("tensor " + name + " has the wrong shape");
        const WeightType type = static_cast<WeightType>(tensor->type);
        bool allowed = false;
        for (WeightType t : types) allowed = allowed || t == type;
        if (!allowed) fail("tensor " + name + " has an unsupported type " + std::to_string(tensor->type));
        // Floats are read in place, so their start must suit a float.
        if (reinterpret_cast<std::uintptr_t>(tensor->data) % alignof(float) != 0) {
            fail("tensor " + name + " is misaligned");
        }
        if (copy_ == nullptr) return {tensor->data, type};
        return {copy_ + (tensor->data - file_.tensor_data.get()), type};
    }

    const GgufFile& file_;
    std::uint8_t* copy_;
};

Norm read_norm(TensorTable& t, const std::string& prefix, int d) {
    return {t.vector(prefix + ".weight", d), t.vector(prefix + ".bias", d)};
}

Linear read_linear(TensorTable& t, const std::string& prefix, int in, int out, bool has_bias = true) {
    return {t.matrix(prefix + ".weight", in, out), has_bias ? t.vector(prefix + ".bias", out) : nullptr};
}

Attention read_attention(TensorTable& t, const std::string& prefix, int d, int d_source) {
    return {read_linear(t, prefix + ".query", d, d), read_linear(t, prefix + ".key", d_source, d, false),
            read_linear(t, prefix + ".value", d_source, d), read_linear(t, prefix + ".out", d, d)};
}

Mlp read_mlp(TensorTable& t, const std::string& prefix, int d) {
    return {read_linear(t, prefix + ".0", d, 4 * d), read_linear(t, prefix + ".2", 4 * d, d)};
}

EncoderWeights read_encoder(TensorTable& t, const HyperParameters& h) {
    const int d = h.n_audio_state;
    EncoderWeights e;
    e.conv1 = {t.convolution("encoder.conv1.weight", h.n_mels, d), t.vector("encoder.conv1.bias", d)};
    e.conv2 = {t.convolution("encoder.conv2.weight", d, d), t.vector("encoder.conv2.bias", d)};
    e.positional_embedding = t.table("encoder.positional_embedding", d, h.n_audio_ctx);
    for (int i = 0; i < h.n_audio_layer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        e.blocks.push_back({read_norm(t, p + ".attn_ln", d), read_attention(t, p + ".attn", d, d),
                            read_norm(t, p + ".mlp_ln", d), read_mlp(t, p + ".mlp", d)});
    }
    e.ln_post = read_norm(t, "encoder.ln_post", d);
    return e;
}

DecoderWeights read_decoder(TensorTable& t, const HyperParameters& h) {
    const int d = h.n_text_state;
    DecoderWeights w;
    w.token_embedding = t.matrix("decoder.token_embedding.weight", d, h.n_vocab);
    w.positional_embedding = t.table("decoder.positional_embedding", d, h.n_text_ctx);
    for (int i = 0; i < h.n_text_layer; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        w.blocks.push_back({read_norm(t, p + ".attn_ln", d), read_attention(t, p + ".attn", d, d),
                            read_norm(t, p + ".cross_attn_ln", d),
                            read_attention(t, p + ".cross_attn", d, h.n_audio_state), read_norm(t, p + ".mlp_ln", d),
                            read_mlp(t, p + ".mlp", d)});
    }
    w.ln = read_norm(t, "decoder.ln", d);
    return w;
}

}  // namespace

std::variant<std::unique_ptr<Model>, LayoutError> read_model_layout(const GgufFile& file) {
    try {
        auto model = std::make_unique<Model>();
        model->hparams = read_hparams(file);
        model->special = read_special(file, model->hparams);
        model->vocabulary = read_vocabulary(file, model->hparams, model->special);
        std::shared_ptr<std::uint8_t[]> copy;
        if (!q8_0_in_panels(file) && has_q8_0_tensors(file)) copy = copy_tensor_data(file);
        if (copy)
            model->tensor_data = copy;
        else
            model->tensor_data = file.tensor_data;
        TensorTable table(file, copy.get());
        model->encoder = read_encoder(table, model->hparams);
        model->decoder = read_decoder(table, model->hparams);
        return model;
    } catch (const Failure& failure) {
        return LayoutError{failure.detail};
    }
}

}  // namespace transcribe_impl::whisper
