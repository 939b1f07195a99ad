#pragma once
// The text decoder: token and positional embeddings, blocks of causal
// self-attention (keys and values of earlier positions kept in a cache),
// cross-attention over the encoded audio (its keys and values computed once
// per window), the MLP, a final layer norm and the output projection tied to
// the token embedding.
#include <span>
#include <vector>

#include "whisper/layers.h"

namespace transcribe_impl::whisper {

class Decoder {
public:
    explicit Decoder(const Model& model);

    // Computes the cross-attention keys and values of every block over
    // `positions` rows of encoded audio, and empties the cache.
    void set_audio(ThreadPool& pool, const float* encoded, int positions);
    // Forgets the decoded tokens, keeping the audio.
    void reset() { length_ = 0; }
    // Gives the buffers and the audio back; set_audio sizes them anew.
    void release();
    int length() const { return length_; }

    // Runs the tokens at the next positions (the caller keeps their number
    // within the text context) and returns the logits of the last one; the
    // logits of earlier tokens of the same call are written for the rows
    // listed in `also` (indexes into tokens) into also_logits, one row of
    // n_vocab each.
    const float* feed(ThreadPool& pool, std::span<const int> tokens, std::span<const int> also = {},
                      float* also_logits = nullptr);

private:
    void embed(std::span<const int> tokens);
    void cache_keys_values(int layer, int head, int n);
    void attend_causally(ThreadPool& pool, int layer, int head, int n, float* scores, float* out) const;
    void self_attention(ThreadPool& pool, int layer, int n);
    void cross_attention(ThreadPool& pool, int layer, int n);
    void project(ThreadPool& pool, int row, float* logits);

    const Model& model_;
    int d_, heads_, dh_, ctx_;
    int positions_ = 0;                      // encoded audio rows
    int length_ = 0;                         // tokens in the cache
    std::vector<float> self_k_, self_v_;     // layer, head, position, dh
    // Layer, head, audio rows by dh (transposed for the values), in half
    // precision: every token reads all of them, and over 30 s of audio they
    // outweigh the decoder's own weights.
    std::vector<std::uint16_t> cross_k_, cross_vt_;
    std::vector<float> x_, normed_, q_, k_, v_, qh_, oh_, merged_, out_, hidden_, audio_k_, audio_v_, split_, row_,
        logits_;
};

}  // namespace transcribe_impl::whisper
