#pragma once
// The rules applied to the logits before each token is chosen: tokens that
// are never produced, no blank at the start, and the timestamp grammar (text
// between pairs of rising timestamps, a timestamp first).
#include <span>
#include <vector>

#include "whisper/model_layout.h"

namespace transcribe_impl::whisper {

class TokenFilter {
public:
    // never: text tokens that are never produced; blank_tokens: the ids that
    // stand for a lone space, refused as the first token when suppress_blank
    // is set.
    TokenFilter(const Model& model, std::vector<int> never, std::vector<int> blank_tokens, bool suppress_blank);

    // Sets the logits of every token not allowed after `sampled` (the
    // tokens chosen so far in this window) to minus infinity.
    void apply(float* logits, std::span<const int> sampled) const;

    // A timestamp closer than one second to the start is the only one the
    // model may begin a window with.
    static constexpr int max_initial_timestamp = 50;

private:
    void forbid(float* logits, int begin, int end) const;
    void apply_timestamp_rules(float* logits, std::span<const int> sampled) const;

    SpecialTokens special_;
    int n_vocab_;
    std::vector<int> never_;
    std::vector<int> not_first_;
};

// log(softmax(logits)) into out; minus infinity stays.
void log_softmax(const float* logits, int n, float* out);

}  // namespace transcribe_impl::whisper
