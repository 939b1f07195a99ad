#pragma once
// The Whisper model as our GGUF file lays it out: hyper-parameters, special
// tokens, vocabulary and every tensor the forward pass reads. Nothing in the
// file is trusted before it is checked: each tensor's name, shape, type and
// byte range, and the hyper-parameters against sane limits, so that a broken
// or hostile file fails the load instead of the run.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gguf_reader.h"
#include "math/tensor_ops.h"

namespace transcribe_impl::whisper {

struct HyperParameters {
    int n_mels = 0;
    int n_audio_ctx = 0;
    int n_audio_state = 0;
    int n_audio_head = 0;
    int n_audio_layer = 0;
    int n_text_ctx = 0;
    int n_text_state = 0;
    int n_text_head = 0;
    int n_text_layer = 0;
    int n_vocab = 0;
};

struct SpecialTokens {
    int eot = 0;
    int sot = 0;
    int translate = 0;
    int transcribe = 0;
    int sot_prev = 0;
    int sot_lm = 0;
    int no_speech = 0;
    int no_timestamps = 0;
    int timestamp_begin = 0;
    int language_begin = 0;
};

struct Vocabulary {
    std::vector<std::string> tokens;  // byte-level BPE text of each id
    std::vector<std::string> merges;  // "left right", in rank order
    std::vector<std::string> languages;
    std::vector<int> suppress;
    std::vector<int> suppress_at_begin;
};

using Matrix = transcribe_math::Weights;

struct Linear {
    Matrix weight{};
    const float* bias = nullptr;  // none for the attention keys
};

struct Norm {
    const float* weight = nullptr;
    const float* bias = nullptr;
};

struct Attention {
    Linear query, key, value, out;
};

struct Mlp {
    Linear up, down;  // mlp.0 and mlp.2
};

struct EncoderBlock {
    Norm attn_ln;
    Attention attn;
    Norm mlp_ln;
    Mlp mlp;
};

struct DecoderBlock {
    Norm attn_ln;
    Attention attn;
    Norm cross_attn_ln;
    Attention cross_attn;
    Norm mlp_ln;
    Mlp mlp;
};

struct EncoderWeights {
    Linear conv1, conv2;  // as matrices over (channel, tap) columns
    const float* positional_embedding = nullptr;
    std::vector<EncoderBlock> blocks;
    Norm ln_post;
};

struct DecoderWeights {
    Matrix token_embedding{};  // also the output projection
    const float* positional_embedding = nullptr;
    std::vector<DecoderBlock> blocks;
    Norm ln;
};

struct Model {
    HyperParameters hparams;
    SpecialTokens special;
    Vocabulary vocabulary;
    std::shared_ptr<const std::uint8_t[]> tensor_data;  // the tensors point into it
    EncoderWeights encoder;
    DecoderWeights decoder;
};

// How a file stores its Q8_0 matrices: in the panel layout the products read
// (tensor_ops.h), as the converter writes them, or row after row, as files
// written before that layout (which have no such key) hold them. The load
// lays rows out in panels once, in a copy that the model then holds instead
// of the file's data.
inline constexpr const char* key_q8_0_layout = "transcribe.q8_0_layout";
inline constexpr const char* q8_0_layout_panels = "panels16";
inline constexpr const char* q8_0_layout_rows = "rows";

struct LayoutError {
    std::string detail;
};

// The model, or why the file does not hold one we can run.
std::variant<std::unique_ptr<Model>, LayoutError> read_model_layout(const GgufFile& file);

}  // namespace transcribe_impl::whisper
