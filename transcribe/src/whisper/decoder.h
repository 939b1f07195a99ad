#pragma once
// The text decoder: token and positional embeddings, blocks of causal
// self-attention (keys and values of earlier positions kept in a cache),
// cross-attention over the encoded audio (its keys and values computed once
// per window), the MLP, a final layer norm and the output projection tied to
// the token embedding. Several sequences that share a beginning (the
// candidates of a beam search) can run side by side, each with its own cache,
// all at the same length.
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
    // Makes room for the caches of n sequences (one at first) of up to
    // `positions` tokens each (the whole text context when not given), and
    // forgets the decoded tokens; feed works on sequence 0. A window's
    // candidates hold only as many tokens as the window may decode, so
    // sizing their caches by it keeps the memory of a wide beam down.
    void reserve_sequences(int n, int positions = 0);
    // Forgets the decoded tokens, keeping the audio.
    void reset() { length_ = 0; }
    // Gives the buffers and the audio back; set_audio sizes them anew.
    void release();
    int length() const { return length_; }

    // Runs the tokens at the next positions (the caller keeps their number
    // within the text context) and returns the logits of the last one; the
    // logits of earlier tokens of the same call are written for the rows
    // listed in `also` (indexes into tokens) into also_logits, one row of
    // n_vocab each. The returned logits are the caller's to change until the
    // next call.
    float* feed(ThreadPool& pool, std::span<const int> tokens, std::span<const int> also = {},
                float* also_logits = nullptr);
    // Runs one token for each of the listed sequences, all at the next
    // position, and returns their logits, one row of n_vocab each, the
    // caller's to change until the next call.
    float* feed_sequences(ThreadPool& pool, std::span<const int> sequences, std::span<const int> tokens);
    // Makes sequence `to` continue sequence `from`: copies its cached keys
    // and values from position `first` on (the positions before hold the
    // same tokens in both).
    void copy_sequence(int from, int to, int first);

private:
    // Row i of a call runs at position length_ + i of sequence 0, or, with
    // sequences listed, at position length_ of sequences[i].
    struct Rows {
        int n;
        std::span<const int> sequences;
        int sequence(int i) const { return sequences.empty() ? 0 : sequences[static_cast<std::size_t>(i)]; }
        int position(int length, int i) const { return sequences.empty() ? length + i : length; }
    };
    std::size_t cache_at(int sequence, int layer, int head) const;
    void embed(std::span<const int> tokens, const Rows& rows);
    void run_blocks(ThreadPool& pool, std::span<const int> tokens, const Rows& rows);
    void cache_keys_values(int layer, int head, const Rows& rows);
    void attend_causally(ThreadPool& pool, int layer, int head, const Rows& rows, float* scores, float* out) const;
    void self_attention(ThreadPool& pool, int layer, const Rows& rows);
    void cross_attention(ThreadPool& pool, int layer, int n);
    void project(ThreadPool& pool, int first_row, int n, float* logits);

    const Model& model_;
    int d_, heads_, dh_, ctx_;
    int positions_ = 0;                      // encoded audio rows
    int length_ = 0;                         // tokens in the cache
    int sequences_ = 1;                      // sequences the cache has room for
    int capacity_;                           // tokens of each sequence it has room for
    std::vector<float> self_k_, self_v_;     // sequence, layer, head, position, dh
    // Layer, head, audio rows by dh (transposed for the values), in half
    // precision: every token reads all of them, and over 30 s of audio they
    // outweigh the decoder's own weights.
    std::vector<std::uint16_t> cross_k_, cross_vt_;
    std::vector<float> x_, normed_, q_, k_, v_, qh_, oh_, merged_, out_, hidden_, audio_k_, audio_v_, split_, row_,
        logits_;
};

}  // namespace transcribe_impl::whisper
