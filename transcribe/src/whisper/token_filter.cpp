#include "whisper/token_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace transcribe_impl::whisper {

namespace {

constexpr float minus_infinity = -std::numeric_limits<float>::infinity();

float log_sum_exp(const float* x, int n) {
    const float top = *std::max_element(x, x + n);
    if (top == minus_infinity) return minus_infinity;
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += std::exp(static_cast<double>(x[i] - top));
    return top + static_cast<float>(std::log(sum));
}

}  // namespace

void log_softmax(const float* logits, int n, float* out) {
    const float total = log_sum_exp(logits, n);
    for (int i = 0; i < n; ++i) out[i] = logits[i] - total;
}

TokenFilter::TokenFilter(const Model& model, std::vector<int> never, std::vector<int> blank_tokens, bool suppress_blank)
    : special_(model.special), n_vocab_(model.hparams.n_vocab), never_(std::move(never)) {
    not_first_ = model.vocabulary.suppress_at_begin;
    if (suppress_blank) {
        not_first_.insert(not_first_.end(), blank_tokens.begin(), blank_tokens.end());
        not_first_.push_back(special_.eot);
    }
}

// A range that starts past its end forbids nothing: a model with fewer
// timestamps than a rule looks at has such ranges.
void TokenFilter::forbid(float* logits, int begin, int end) const {
    begin = std::max(begin, 0);
    end = std::min(end, n_vocab_);
    if (begin < end) std::fill(logits + begin, logits + end, minus_infinity);
}

void TokenFilter::apply(float* logits, std::span<const int> sampled) const {
    for (int id : never_) logits[id] = minus_infinity;
    // Special tokens other than the end are never produced while decoding.
    forbid(logits, special_.eot + 1, special_.timestamp_begin);
    if (sampled.empty()) {
        for (int id : not_first_) logits[id] = minus_infinity;
    }
    apply_timestamp_rules(logits, sampled);
}

void TokenFilter::apply_timestamp_rules(float* logits, std::span<const int> sampled) const {
    const int tb = special_.timestamp_begin;
    auto is_timestamp = [tb](int id) { return id >= tb; };
    const std::size_t n = sampled.size();
    const bool last_was_timestamp = n >= 1 && is_timestamp(sampled[n - 1]);
    const bool penultimate_was_timestamp = n < 2 || is_timestamp(sampled[n - 2]);
    if (last_was_timestamp) {
        // A segment's closing timestamp is followed by the next one's opening
        // timestamp or the end; an opening one by text.
        if (penultimate_was_timestamp) {
            forbid(logits, tb, n_vocab_);
        } else {
            forbid(logits, 0, special_.eot);
        }
    }
    auto last_timestamp = std::find_if(sampled.rbegin(), sampled.rend(), is_timestamp);
    if (last_timestamp != sampled.rend()) {
        // Timestamps never go back; a closing one lies after its opening one.
        const int lowest = last_was_timestamp && !penultimate_was_timestamp ? *last_timestamp : *last_timestamp + 1;
        forbid(logits, tb, lowest);
    }
    if (n == 0) {
        forbid(logits, 0, tb);
        forbid(logits, tb + max_initial_timestamp + 1, n_vocab_);
    }
    // When all timestamps together are likelier than any single text token,
    // a timestamp comes next (log-probabilities share the normaliser, so the
    // logits compare as they are).
    const float timestamp_mass = log_sum_exp(logits + tb, n_vocab_ - tb);
    const float best_text = *std::max_element(logits, logits + tb);
    if (timestamp_mass > best_text) forbid(logits, 0, tb);
}

}  // namespace transcribe_impl::whisper
