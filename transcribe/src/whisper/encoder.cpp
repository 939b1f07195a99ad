#include "whisper/encoder.h"

#include <cmath>

namespace transcribe_impl::whisper {

namespace {

// The input of a kernel-3 convolution with padding 1 as one row per output
// step: row t holds, channel by channel, the three taps around step
// t * step_stride of the input (time-major: `at(channel, time)`).
template <class At>
void gather_taps(int channels, int steps, int step_stride, int length, At at, float* rows) {
    for (int t = 0; t < steps; ++t) {
        float* row = rows + static_cast<std::size_t>(t) * channels * 3;
        for (int c = 0; c < channels; ++c) {
            for (int tap = 0; tap < 3; ++tap) {
                const int time = t * step_stride + tap - 1;
                row[c * 3 + tap] = time >= 0 && time < length ? at(c, time) : 0.0f;
            }
        }
    }
}

}  // namespace

void Encoder::convolve(ThreadPool& pool, const float* mel, int stride, int first, int n_frames) {
    const HyperParameters& h = model_.hparams;
    const int d = h.n_audio_state;
    const std::size_t frames = static_cast<std::size_t>(n_frames);
    auto mel_at = [&](int c, int time) { return mel[static_cast<std::size_t>(c) * stride + first + time]; };
    gather_taps(h.n_mels, n_frames, 1, n_frames, mel_at, scratch(columns_, frames * h.n_mels * 3));
    float* conv1 = scratch(conv_, frames * d);
    linear(pool, columns_.data(), n_frames, model_.encoder.conv1, conv1);
    transcribe_math::gelu(conv1, static_cast<std::int64_t>(frames) * d);

    auto conv1_at = [&](int c, int time) { return conv1[static_cast<std::size_t>(time) * d + c]; };
    gather_taps(d, positions_, 2, n_frames, conv1_at, scratch(columns_, frames / 2 * d * 3));
    float* x = scratch(x_, frames / 2 * d);
    linear(pool, columns_.data(), positions_, model_.encoder.conv2, x);
    transcribe_math::gelu(x, static_cast<std::int64_t>(positions_) * d);
    transcribe_math::add(x, model_.encoder.positional_embedding, static_cast<std::int64_t>(positions_) * d);
}

void Encoder::self_attention(ThreadPool& pool, const EncoderBlock& block) {
    const HyperParameters& h = model_.hparams;
    const int d = h.n_audio_state, heads = h.n_audio_head, t = positions_;
    const std::size_t size = static_cast<std::size_t>(t) * d;
    float* x = x_.data();
    float* normed = scratch(normed_, size);
    norm(x, t, d, block.attn_ln, normed);
    project_qkv(pool, normed, t, block.attn, scratch(q_, size), scratch(k_, size), scratch(v_, size));
    const int dh = d / heads;
    split_heads(q_.data(), t, d, heads, 1.0f / std::sqrt(static_cast<float>(dh)), scratch(qh_, size));
    split_heads_transposed(k_.data(), t, d, heads, scratch(kt_, size));
    split_heads(v_.data(), t, d, heads, 1.0f, scratch(vh_, size));
    attend(pool, qh_.data(), kt_.data(), vh_.data(), heads, t, t, dh, scratch(oh_, size));
    merge_heads(oh_.data(), t, d, heads, scratch(merged_, size));
    linear(pool, merged_.data(), t, block.attn.out, scratch(out_, size));
    transcribe_math::add(x, out_.data(), static_cast<std::int64_t>(size));
}

void Encoder::release() {
    release_buffers(x_, columns_, conv_, normed_, q_, k_, v_, qh_, kt_, vh_, oh_, merged_, hidden_, out_);
    positions_ = 0;
}

bool Encoder::encode(ThreadPool& pool, const float* mel, int stride, int first, int n_frames,
                     const std::function<bool()>& should_abort) {
    positions_ = n_frames / 2;
    convolve(pool, mel, stride, first, n_frames);
    const int d = model_.hparams.n_audio_state;
    // Polled twice a block: an abort (a live preview's, when the hotkey is
    // released) waits for at most half a block, a fraction of the 30 s
    // window's encoding.
    for (const EncoderBlock& block : model_.encoder.blocks) {
        if (should_abort()) return false;
        self_attention(pool, block);
        if (should_abort()) return false;
        add_mlp(pool, block.mlp_ln, block.mlp, x_.data(), positions_, d, normed_, hidden_, out_);
    }
    norm(x_.data(), positions_, d, model_.encoder.ln_post, x_.data());
    return true;
}

}  // namespace transcribe_impl::whisper
