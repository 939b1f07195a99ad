#pragma once
// The text decoder: token and positional embeddings, blocks of causal
// self-attention (keys and values of earlier positions kept in a cache),
// cross-attention over the encoded audio (its keys and values computed once
// per window), the MLP, a final layer norm and the output projection tied to
// the token embedding. Several sequences that share a beginning (the
// candidates of a beam search) can run side by side, all at the same length:
// the beginning is cached once for all of them, and each caches its own
// tokens after it.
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
    // Makes room for `shared` tokens run by feed (the whole text context
    // when not given), then for `sequences` sequences of up to `own` tokens
    // each run by feed_sequences after them, and forgets the decoded tokens.
    // A window's candidates hold only as many tokens as the window may
    // decode, and the prompt they share is cached once: the terms' prompt of
    // up to 223 tokens takes 5.5 MB once, and 44 MB cached for each of eight
    // candidates.
    void reserve(int shared = 0, int sequences = 0, int own = 0);
    // Forgets the decoded tokens, keeping the audio.
    void reset() { length_ = shared_length_ = 0; }
    // Gives the buffers and the audio back; set_audio sizes them anew.
    void release();
    int length() const { return length_; }

    // Runs the tokens at the next positions, the beginning every sequence
    // shares (within the room reserved, and before any feed_sequences), and
    // returns the logits of the last one; the logits of earlier tokens of
    // the same call are written for the rows listed in `also` (indexes into
    // tokens) into also_logits, one row of n_vocab each. The returned logits
    // are the caller's to change until the next call.
    float* feed(ThreadPool& pool, std::span<const int> tokens, std::span<const int> also = {},
                float* also_logits = nullptr);
    // Runs one token for each of the listed sequences (below the number
    // reserved), all at the next position, and returns their logits, one row
    // of n_vocab each, the caller's to change until the next call.
    float* feed_sequences(ThreadPool& pool, std::span<const int> sequences, std::span<const int> tokens);
    // Makes sequence `to` continue sequence `from`: copies its cached keys
    // and values from position `first` on (the positions before hold the
    // same tokens in both; the shared beginning is never copied).
    void copy_sequence(int from, int to, int first);

private:
    // Row i of a call runs at position length_ + i of the shared beginning,
    // or, with sequences listed, at position length_ of sequences[i].
    struct Rows {
        int n;
        std::span<const int> sequences;
        bool shared() const { return sequences.empty(); }
        int sequence(int i) const { return sequences[static_cast<std::size_t>(i)]; }
        int position(int length, int i) const { return shared() ? length + i : length; }
    };
    std::size_t shared_at(int layer, int head) const;
    std::size_t own_at(int sequence, int layer, int head) const;
    void embed(std::span<const int> tokens, const Rows& rows);
    void run_blocks(ThreadPool& pool, std::span<const int> tokens, const Rows& rows);
    void cache_keys_values(int layer, int head, const Rows& rows);
    void attend_causally(ThreadPool& pool, int layer, int head, const Rows& rows, float* scratch, float* out) const;
    void self_attention(ThreadPool& pool, int layer, const Rows& rows);
    void cross_attention(ThreadPool& pool, int layer, int n);
    void project(ThreadPool& pool, int first_row, int n, float* logits);

    const Model& model_;
    int d_, heads_, dh_, ctx_;
    int positions_ = 0;                       // encoded audio rows
    int length_ = 0;                          // tokens in the cache, the shared ones included
    int shared_length_ = 0;                   // tokens of the shared beginning
    int shared_capacity_;                     // tokens the shared beginning has room for
    int sequences_ = 0;                       // sequences the cache has room for after it
    int own_capacity_ = 0;                    // tokens of each such sequence
    std::vector<float> shared_k_, shared_v_;  // layer, head, position, dh
    std::vector<float> own_k_, own_v_;        // sequence, layer, head, position after the shared ones, dh
    // Layer, head, audio rows by dh (transposed for the values), in half
    // precision: every token reads all of them, and over 30 s of audio they
    // outweigh the decoder's own weights.
    std::vector<std::uint16_t> cross_k_, cross_vt_;
    std::vector<float> x_, normed_, q_, k_, v_, qh_, oh_, merged_, out_, hidden_, audio_k_, audio_v_, split_, row_,
        logits_;
};

}  // namespace transcribe_impl::whisper
