#pragma once
// The audio encoder: two convolutions over the log-mel frames (the second
// halving the time resolution), the positional embedding, the transformer
// blocks and a final layer norm. It runs over as many frames as it is given,
// up to the model's 30 s context.
#include <functional>
#include <vector>

#include "whisper/layers.h"

namespace transcribe_impl::whisper {

class Encoder {
public:
    explicit Encoder(const Model& model) : model_(model) {}

    // Encodes n_frames frames (an even number, at most twice the audio
    // context) starting at column `first` of the mel rows, each row
    // `stride` frames long, into n_frames / 2 rows of the audio state.
    // False when should_abort answered true (it is asked before each block's
    // attention and before its MLP).
    bool encode(ThreadPool& pool, const float* mel, int stride, int first, int n_frames,
                const std::function<bool()>& should_abort);

    const float* output() const { return x_.data(); }
    int positions() const { return positions_; }
    // Gives the buffers back; the next encode sizes them for its own window.
    void release();

private:
    void convolve(ThreadPool& pool, const float* mel, int stride, int first, int n_frames);
    void self_attention(ThreadPool& pool, const EncoderBlock& block);

    const Model& model_;
    int positions_ = 0;
    std::vector<float> x_, columns_, conv_, normed_, q_, k_, v_, qh_, kt_, vh_, oh_, merged_, hidden_, out_;
};

}  // namespace transcribe_impl::whisper
