#include "whisper/decoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace transcribe_impl::whisper {

using transcribe_math::Weights;
using transcribe_math::WeightType;

Decoder::Decoder(const Model& model)
    : model_(model),
      d_(model.hparams.n_text_state),
      heads_(model.hparams.n_text_head),
      dh_(d_ / heads_),
      ctx_(model.hparams.n_text_ctx),
      shared_capacity_(ctx_) {}

void Decoder::release() {
    release_buffers(shared_k_, shared_v_, own_k_, own_v_, cross_k_, cross_vt_, x_, normed_, q_, k_, v_, qh_, oh_,
                    merged_, out_, hidden_, audio_k_, audio_v_, split_, row_, logits_);
    positions_ = 0;
    reset();
    shared_capacity_ = ctx_;
    sequences_ = 0;
    own_capacity_ = 0;
}

void Decoder::reserve(int shared, int sequences, int own) {
    shared_capacity_ = shared > 0 ? std::min(shared, ctx_) : ctx_;
    sequences_ = std::max(sequences, 0);
    own_capacity_ = std::clamp(own, 0, ctx_ - std::min(shared_capacity_, ctx_));
    reset();
    const std::size_t layers = model_.hparams.n_text_layer;
    const std::size_t shared_cache = layers * static_cast<std::size_t>(shared_capacity_) * d_;
    const std::size_t own_cache = static_cast<std::size_t>(sequences_) * layers * own_capacity_ * d_;
    // The cached tokens are forgotten: smaller caches go before larger ones
    // are made, so that both are never held at once.
    if (shared_k_.size() < shared_cache) release_buffers(shared_k_, shared_v_);
    if (own_k_.size() < own_cache) release_buffers(own_k_, own_v_);
    scratch(shared_k_, shared_cache);
    scratch(shared_v_, shared_cache);
    scratch(own_k_, own_cache);
    scratch(own_v_, own_cache);
}

std::size_t Decoder::shared_at(int layer, int head) const {
    return (static_cast<std::size_t>(layer) * heads_ + head) * shared_capacity_ * dh_;
}

std::size_t Decoder::own_at(int sequence, int layer, int head) const {
    return ((static_cast<std::size_t>(sequence) * model_.hparams.n_text_layer + layer) * heads_ + head) *
           own_capacity_ * dh_;
}

void Decoder::copy_sequence(int from, int to, int first) {
    first = std::max(first, shared_length_) - shared_length_;
    const int own_length = length_ - shared_length_;
    if (from == to || first >= own_length) return;
    const std::size_t rows = static_cast<std::size_t>(own_length - first) * dh_;
    const std::size_t offset = static_cast<std::size_t>(first) * dh_;
    for (int layer = 0; layer < model_.hparams.n_text_layer; ++layer) {
        for (int head = 0; head < heads_; ++head) {
            const std::size_t source = own_at(from, layer, head) + offset;
            const std::size_t target = own_at(to, layer, head) + offset;
            std::copy_n(own_k_.data() + source, rows, own_k_.data() + target);
            std::copy_n(own_v_.data() + source, rows, own_v_.data() + target);
        }
    }
}

void Decoder::set_audio(ThreadPool& pool, const float* encoded, int positions) {
    positions_ = positions;
    reserve(shared_capacity_, sequences_, own_capacity_);
    const std::size_t per_layer = static_cast<std::size_t>(positions) * d_;
    const std::size_t all_layers = per_layer * model_.decoder.blocks.size();
    if (cross_k_.size() < all_layers) {
        cross_k_.resize(all_layers);
        cross_vt_.resize(all_layers);
    }
    float* key = scratch(audio_k_, per_layer);
    float* value = scratch(audio_v_, per_layer);
    float* split = scratch(split_, per_layer);
    const auto n = static_cast<std::int64_t>(per_layer);
    std::uint16_t* k = cross_k_.data();
    std::uint16_t* vt = cross_vt_.data();
    for (const DecoderBlock& block : model_.decoder.blocks) {
        const Linear& k_layer = block.cross_attn.key;
        const Linear& v_layer = block.cross_attn.value;
        const transcribe_math::Product products[] = {{k_layer.weight, k_layer.bias, key},
                                                     {v_layer.weight, v_layer.bias, value}};
        transcribe_math::matmul(pool, encoded, positions, products);
        split_heads(key, positions, d_, heads_, 1.0f, split);
        transcribe_math::to_f16(split, n, k);
        split_heads_transposed(value, positions, d_, heads_, split);
        transcribe_math::to_f16(split, n, vt);
        k += per_layer;
        vt += per_layer;
    }
}

void Decoder::embed(std::span<const int> tokens, const Rows& rows) {
    float* x = scratch(x_, tokens.size() * d_);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        float* row = x + i * d_;
        const auto position = static_cast<std::size_t>(rows.position(length_, static_cast<int>(i)));
        transcribe_math::dequantize_row(model_.decoder.token_embedding, tokens[i], row);
        transcribe_math::add(row, model_.decoder.positional_embedding + position * d_, d_);
    }
}

// Appends the new tokens' keys and values of one head to their caches.
void Decoder::cache_keys_values(int layer, int head, const Rows& rows) {
    for (int i = 0; i < rows.n; ++i) {
        const std::size_t from = static_cast<std::size_t>(i) * d_ + static_cast<std::size_t>(head) * dh_;
        const bool shared = rows.shared();
        const std::size_t position =
            static_cast<std::size_t>(shared ? rows.position(length_, i) : rows.position(length_, i) - shared_length_);
        const std::size_t to =
            (shared ? shared_at(layer, head) : own_at(rows.sequence(i), layer, head)) + position * dh_;
        std::copy_n(k_.data() + from, dh_, (shared ? shared_k_ : own_k_).data() + to);
        std::copy_n(v_.data() + from, dh_, (shared ? shared_v_ : own_v_).data() + to);
    }
}

// Each new token attends to every cached position up to its own, so the
// causal mask is simply the length of the range it looks at: the shared
// beginning, then a sequence's own tokens. The cached keys are rows of a
// weight matrix for the scores; the values are multiplied in place. A
// sequence's rows are first put side by side after the shared ones, so that
// the products are the same as over one cache: split in two, their sums
// came out in another order, and in the Windows build a near-tie over a
// sentence with listed names fell the other way and dropped a word
// ("Herrn"). Runs inside the pool's job for its head, so the products stay
// on this thread. `scratch` has room for the scores and for the keys and
// values of the whole text context.
void Decoder::attend_causally(ThreadPool& pool, int layer, int head, const Rows& rows, float* scratch,
                              float* out) const {
    const float scale = 1.0f / std::sqrt(static_cast<float>(dh_));
    const std::size_t shared_from = shared_at(layer, head);
    const std::size_t context = static_cast<std::size_t>(ctx_) * dh_;
    float* scores = scratch;
    float* joined_keys = scratch + ctx_;
    float* joined_values = joined_keys + context;
    const std::size_t shared_values = static_cast<std::size_t>(shared_length_) * dh_;
    if (!rows.shared()) {
        std::copy_n(shared_k_.data() + shared_from, shared_values, joined_keys);
        std::copy_n(shared_v_.data() + shared_from, shared_values, joined_values);
    }
    for (int i = 0; i < rows.n; ++i) {
        const std::size_t row = static_cast<std::size_t>(i) * d_ + static_cast<std::size_t>(head) * dh_;
        const int span = rows.position(length_, i) + 1;
        const float* keys = shared_k_.data() + shared_from;
        const float* values = shared_v_.data() + shared_from;
        if (!rows.shared()) {
            const std::size_t own_from = own_at(rows.sequence(i), layer, head);
            const std::size_t own_values = static_cast<std::size_t>(span - shared_length_) * dh_;
            std::copy_n(own_k_.data() + own_from, own_values, joined_keys + shared_values);
            std::copy_n(own_v_.data() + own_from, own_values, joined_values + shared_values);
            keys = joined_keys;
            values = joined_values;
        }
        transcribe_math::matmul(pool, q_.data() + row, 1, Weights{WeightType::f32, keys, span, dh_}, nullptr, scores);
        for (int p = 0; p < span; ++p) scores[p] *= scale;
        transcribe_math::softmax(scores, span);
        transcribe_math::multiply(scores, 1, span, values, dh_, dh_, out + row, dh_);
    }
}

void Decoder::self_attention(ThreadPool& pool, int layer, const Rows& rows) {
    const DecoderBlock& block = model_.decoder.blocks[static_cast<std::size_t>(layer)];
    const int n = rows.n;
    const std::size_t size = static_cast<std::size_t>(n) * d_;
    float* normed = scratch(normed_, size);
    norm(x_.data(), n, d_, block.attn_ln, normed);
    project_qkv(pool, normed, n, block.attn, scratch(q_, size), scratch(k_, size), scratch(v_, size));
    float* out = scratch(oh_, size);
    pool.parallel_for(heads_, [&](std::int64_t begin, std::int64_t end) {
        float* scores = transcribe_math::thread_scratch<float>(transcribe_math::ScratchUse::decoder_scores,
                                                               static_cast<std::size_t>(ctx_) * (1 + 2 * dh_));
        for (auto head = static_cast<int>(begin); head < end; ++head) {
            cache_keys_values(layer, head, rows);
            attend_causally(pool, layer, head, rows, scores, out);
        }
    });
    linear(pool, out, n, block.attn.out, scratch(out_, size));
    transcribe_math::add(x_.data(), out_.data(), static_cast<std::int64_t>(size));
}

void Decoder::cross_attention(ThreadPool& pool, int layer, int n) {
    const DecoderBlock& block = model_.decoder.blocks[static_cast<std::size_t>(layer)];
    const std::size_t size = static_cast<std::size_t>(n) * d_;
    float* normed = scratch(normed_, size);
    norm(x_.data(), n, d_, block.cross_attn_ln, normed);
    linear(pool, normed, n, block.cross_attn.query, scratch(q_, size));
    split_heads(q_.data(), n, d_, heads_, 1.0f / std::sqrt(static_cast<float>(dh_)), scratch(qh_, size));
    const std::size_t layer_at = static_cast<std::size_t>(layer) * positions_ * d_;
    attend_few(pool, qh_.data(), cross_k_.data() + layer_at, cross_vt_.data() + layer_at,
               transcribe_math::WeightType::f16, heads_, n, positions_, dh_, scratch(oh_, size));
    merge_heads(oh_.data(), n, d_, heads_, scratch(merged_, size));
    linear(pool, merged_.data(), n, block.cross_attn.out, scratch(out_, size));
    transcribe_math::add(x_.data(), out_.data(), static_cast<std::int64_t>(size));
}

// The logits of n rows from first_row on, in one product so that the large
// output matrix is read once for all of them.
void Decoder::project(ThreadPool& pool, int first_row, int n, float* logits) {
    float* normed = scratch(row_, static_cast<std::size_t>(n) * d_);
    norm(x_.data() + static_cast<std::size_t>(first_row) * d_, n, d_, model_.decoder.ln, normed);
    transcribe_math::matmul(pool, normed, n, model_.decoder.token_embedding, nullptr, logits);
}

void Decoder::run_blocks(ThreadPool& pool, std::span<const int> tokens, const Rows& rows) {
    embed(tokens, rows);
    for (int layer = 0; layer < static_cast<int>(model_.decoder.blocks.size()); ++layer) {
        const DecoderBlock& block = model_.decoder.blocks[static_cast<std::size_t>(layer)];
        self_attention(pool, layer, rows);
        cross_attention(pool, layer, rows.n);
        add_mlp(pool, block.mlp_ln, block.mlp, x_.data(), rows.n, d_, normed_, hidden_, out_);
    }
}

float* Decoder::feed(ThreadPool& pool, std::span<const int> tokens, std::span<const int> also, float* also_logits) {
    const int n = static_cast<int>(tokens.size());
    // Past its room (or after the sequences parted) a token would be cached
    // over memory that is not its own.
    if (length_ != shared_length_ || length_ + n > shared_capacity_) {
        throw std::logic_error("decoder: no room for the shared tokens");
    }
    run_blocks(pool, tokens, {n, {}});
    length_ += n;
    shared_length_ = length_;
    const std::size_t vocab = static_cast<std::size_t>(model_.hparams.n_vocab);
    for (std::size_t i = 0; i < also.size(); ++i) project(pool, also[i], 1, also_logits + i * vocab);
    float* logits = scratch(logits_, vocab);
    project(pool, n - 1, 1, logits);
    return logits;
}

float* Decoder::feed_sequences(ThreadPool& pool, std::span<const int> sequences, std::span<const int> tokens) {
    const int n = static_cast<int>(tokens.size());
    const bool fits = length_ - shared_length_ < own_capacity_ &&
                      std::all_of(sequences.begin(), sequences.end(), [&](int s) { return s >= 0 && s < sequences_; });
    if (!fits) throw std::logic_error("decoder: no room for the sequences' tokens");
    run_blocks(pool, tokens, {n, sequences});
    length_ += 1;
    float* logits = scratch(logits_, static_cast<std::size_t>(n) * model_.hparams.n_vocab);
    project(pool, 0, n, logits);
    return logits;
}

}  // namespace transcribe_impl::whisper
