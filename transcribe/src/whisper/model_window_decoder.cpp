#include "whisper/model_window_decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "whisper/compression_ratio.h"
#include "whisper/sound_similarity.h"
#include "whisper/speech_presence.h"
#include "whisper/token_loop.h"

namespace transcribe_impl::whisper {

namespace {

constexpr float temperatures[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};


// Speech gives about 5 tokens a second even spoken fast; a window's text
// that runs far past that is a loop, which is cut off here rather than at the
// model's limit of half its text context, so a short window caught in one
// costs little at each temperature.
int token_limit(int frames, int n_text_ctx) {
    constexpr int tokens_per_second = 12, spare_tokens = 32;
    return std::min(n_text_ctx / 2, spare_tokens + tokens_per_second * frames / frames_per_second);
}

// A repeating run of tokens inside one segment is a loop once it holds more
// text than the audio left after the segment's start could carry (speech
// gives 3 to 5 tokens a second): a speaker may well say the same short
// sentence four times without a pause, but not faster than that.
bool overruns_audio(int text_tokens, int remaining_frames) {
    constexpr int tokens_per_second = 10, spare_tokens = 16;
    return text_tokens > spare_tokens + tokens_per_second * std::max(remaining_frames, 0) / frames_per_second;
}

// The model may place a segment's start a little after the audio's end
// (timestamps come in 20 ms steps), but not further.
constexpr int end_tolerance_frames = 50;

// Two stretches of audio this alike are the same words spoken again.
constexpr float min_repeat_similarity = 0.5f;

// Voiced sound of a quiet or unclear speaker, even of one short word.
constexpr int min_voiced_ms = 100;

// When every temperature failed: the likeliest result whose text does not
// go round (a loop stopped as it began holds its run once, which is kept),
// or the likeliest of all when each of them does.
WindowResult best_of(std::vector<WindowResult> tries, const Thresholds& thresholds) {
    auto likelier = [](const WindowResult& a, const WindowResult& b) {
        return a.avg_log_probability < b.avg_log_probability;
    };
    auto end = std::partition(tries.begin(), tries.end(), [&](const WindowResult& r) {
        return r.compression_ratio <= thresholds.compression_ratio;
    });
    if (end == tries.begin()) end = tries.end();
    return std::move(*std::max_element(tries.begin(), end, likelier));
}

// A candidate sequence of a beam search: its tokens, the sum of their
// log-probabilities (the end token's included once it ends) and where its
// keys and values are cached.
struct Hypothesis {
    std::vector<DecodedToken> tokens;
    std::vector<int> ids;
    double sum_log_prob = 0;
    int sequence = 0;
    bool repeating = false;
    std::size_t decoded = 0;  // tokens chosen, a loop's dropped copies included
};

struct Candidate {
    int hypothesis;
    int token;
    float log_prob;
    double score;
};

// The `k` likeliest tokens of a distribution, likeliest first.
void top_tokens(const float* log_probs, int n, int k, std::vector<std::pair<float, int>>& top) {
    top.clear();
    for (int i = 0; i < n; ++i) {
        const float p = log_probs[i];
        if (static_cast<int>(top.size()) == k && p <= top.back().first) continue;
        auto at = std::find_if(top.begin(), top.end(), [&](const auto& t) { return p > t.first; });
        top.insert(at, {p, i});
        if (static_cast<int>(top.size()) > k) top.pop_back();
    }
}

// How many tokens at the end of `ids` to drop as a loop: the repeating run
// that ends them, when the segment it stands in (the text tokens since the
// last timestamp) holds more than the audio after that timestamp could
// carry; 0 otherwise.
int loop_to_cut(const std::vector<int>& ids, int tb, int frames) {
    const int repeated = repeated_tail(ids);
    if (repeated == 0) return 0;
    int segment_tokens = 0, segment_start = 0;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it, ++segment_tokens) {
        if (*it >= tb) {
            segment_start = (*it - tb) * frames_per_timestamp;
            break;
        }
    }
    return overruns_audio(segment_tokens, frames - segment_start) ? repeated : 0;
}

}  // namespace

std::span<const float> ModelWindowDecoder::window_samples(int seek, int frames) const {
    const std::size_t begin = std::min(static_cast<std::size_t>(seek) * samples_per_frame, mel_.samples.size());
    const std::size_t n = std::min(static_cast<std::size_t>(frames) * samples_per_frame, mel_.samples.size() - begin);
    return mel_.samples.subspan(begin, n);
}

ModelWindowDecoder::ModelWindowDecoder(const Model& model, const Tokenizer& tokenizer, const TokenFilter& filter,
                                       Encoder& encoder, Decoder& decoder, ThreadPool& pool, MelInput mel,
                                       const DecodingSetup& setup, std::function<bool()> should_abort)
    : model_(model),
      tokenizer_(tokenizer),
      filter_(filter),
      encoder_(encoder),
      decoder_(decoder),
      pool_(pool),
      mel_(mel),
      setup_(setup),
      should_abort_(std::move(should_abort)),
      language_token_(setup.language_token) {
    decoder_.reserve_sequences(setup_.beam_size);
}

// Every window is encoded over the whole 30 s the model was trained on,
// short audio followed by silence. Encoding only the audio rounded up to
// 10 s, at a third of the cost, gave a fifth more word errors on short German
// sentences under beam search (49 % against 39 %, and 61 % against 52 % in
// other voices).
bool ModelWindowDecoder::encode(int seek) {
    if (seek == encoded_seek_) return true;
    encoded_seek_ = -1;
    const int frames = 2 * model_.hparams.n_audio_ctx;
    if (!encoder_.encode(pool_, mel_.values, mel_.n_frames, seek, frames, should_abort_)) return false;
    decoder_.set_audio(pool_, encoder_.output(), encoder_.positions());
    encoded_seek_ = seek;
    return true;
}

int ModelWindowDecoder::detect_language() {
    if (!encode(0)) return -1;
    decoder_.reset();
    const int sot = model_.special.sot;
    const float* logits = decoder_.feed(pool_, std::span<const int>(&sot, 1));
    const int first = model_.special.language_begin;
    const int count = static_cast<int>(model_.vocabulary.languages.size());
    return static_cast<int>(std::max_element(logits + first, logits + first + count) - logits);
}

WindowResult ModelWindowDecoder::decode(const WindowRequest& request) {
    WindowResult aborted;
    aborted.aborted = true;
    const std::span<const float> audio = window_samples(request.seek, request.frames);
    if (!may_hold_speech(audio)) {
        WindowResult silent;
        silent.silent = true;
        return silent;
    }
    if (!encode(request.seek)) return aborted;
    std::vector<WindowResult> tries;
    for (float temperature : temperatures) {
        WindowResult result = temperature == 0.0f && setup_.beam_size > 1
                                  ? beam_search(request.prompt, request.frames)
                                  : sample(request.prompt, temperature, request.frames);
        if (result.aborted) return result;
        result.compression_ratio = loop_measure(result, request);
        // Whether the window holds speech at all is the greedy text's to
        // tell; a hotter try that goes round over it is only a failed try.
        if (tries.empty() && holds_no_speech(result, audio)) {
            result.silent = true;
            return result;
        }
        if (!needs_fallback(result, setup_.thresholds)) return result;
        tries.push_back(std::move(result));
    }
    return best_of(std::move(tries), setup_.thresholds);
}

// Voicing is measured only where the model leans towards no speech.
bool ModelWindowDecoder::holds_no_speech(WindowResult& result, std::span<const float> audio) const {
    if (result.no_speech_probability > setup_.thresholds.no_speech) {
        result.unvoiced = voiced_ms(audio, min_voiced_ms) < min_voiced_ms;
    }
    return is_silence(result, setup_.thresholds);
}

// How much the text goes round: its compression ratio. Text that begins
// after the end of the audio (in the silence the encoder pads it with) is
// made up whatever its words, and counts as a loop. A speaker may say the
// same sentence again and again: where every segment that repeats an
// earlier one's text also sounds like it, the text is measured without
// those repeats. A decoding loop writes the same text over sounds that
// differ.
double ModelWindowDecoder::loop_measure(const WindowResult& result, const WindowRequest& request) const {
    struct Piece {
        int begin = 0, end = 0;
        std::string text;
    };
    const int tb = model_.special.timestamp_begin;
    std::vector<Piece> pieces(1);
    for (const DecodedToken& token : result.tokens) {
        Piece& piece = pieces.back();
        if (token.id < tb) {
            if (piece.begin > request.frames + end_tolerance_frames) return std::numeric_limits<double>::infinity();
            piece.text += tokenizer_.bytes(token.id);
            continue;
        }
        const int at = (token.id - tb) * frames_per_timestamp;
        if (piece.text.empty()) {
            piece.begin = at;
        } else {
            piece.end = at;
            pieces.push_back({at, at, {}});
        }
    }
    if (!pieces.back().text.empty()) pieces.back().end = request.frames;
    const double whole = compression_ratio(text_of(result.tokens));
    if (whole <= setup_.thresholds.compression_ratio) return whole;
    const MelView mel{mel_.values, model_.hparams.n_mels, mel_.n_frames};
    std::string unrepeated;
    bool repeats = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto first = std::find_if(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(i),
                                        [&](const Piece& p) { return p.text == pieces[i].text; });
        if (first == pieces.begin() + static_cast<std::ptrdiff_t>(i)) {
            unrepeated += pieces[i].text;
            continue;
        }
        const int seek = request.seek;
        if (sound_similarity(mel, seek + first->begin, seek + first->end, seek + pieces[i].begin,
                             seek + pieces[i].end) < min_repeat_similarity) {
            return whole;
        }
        repeats = true;
    }
    return repeats ? compression_ratio(unrepeated) : whole;
}

std::string ModelWindowDecoder::text_of(const std::vector<DecodedToken>& tokens) const {
    std::string text;
    for (const DecodedToken& token : tokens) {
        if (token.id < model_.special.eot) text += tokenizer_.bytes(token.id);
    }
    return text;
}

// The greedy choice, or at a temperature a draw from the softened
// distribution; log_probs gets the filtered distribution either way.
int ModelWindowDecoder::choose(const float* logits, float temperature, float* log_probs) {
    const int n = model_.hparams.n_vocab;
    log_softmax(logits, n, log_probs);
    const int best = static_cast<int>(std::max_element(logits, logits + n) - logits);
    if (logits[best] == -std::numeric_limits<float>::infinity()) return model_.special.eot;
    if (temperature == 0.0f) return best;
    probs_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) probs_[static_cast<std::size_t>(i)] = std::exp(log_probs[i] / temperature);
    std::discrete_distribution<int> draw(probs_.begin(), probs_.end());
    return draw(random_);
}

// Feeds the prompt and the start of the transcript, and notes how likely the
// model finds it that the window holds no speech at all.
const float* ModelWindowDecoder::start_window(std::span<const int> prompt, WindowResult& result) {
    const SpecialTokens& s = model_.special;
    const auto n_vocab = static_cast<std::size_t>(model_.hparams.n_vocab);
    init_.clear();
    if (!prompt.empty()) {
        init_.push_back(s.sot_prev);
        init_.insert(init_.end(), prompt.begin(), prompt.end());
    }
    const int sot_row = static_cast<int>(init_.size());
    init_.insert(init_.end(), {s.sot, language_token_, s.transcribe});
    decoder_.reset();
    sot_logits_.resize(n_vocab);
    const float* logits = decoder_.feed(pool_, init_, std::span<const int>(&sot_row, 1), sot_logits_.data());
    log_probs_.resize(n_vocab);
    log_softmax(sot_logits_.data(), static_cast<int>(n_vocab), log_probs_.data());
    result.no_speech_probability = std::exp(log_probs_[static_cast<std::size_t>(s.no_speech)]);
    return logits;
}

WindowResult ModelWindowDecoder::sample(std::span<const int> prompt, float temperature, int frames) {
    const int n_vocab = model_.hparams.n_vocab;
    const int max_tokens = token_limit(frames, model_.hparams.n_text_ctx);
    const int tb = model_.special.timestamp_begin;
    WindowResult result;
    result.temperature = temperature;
    const float* logits = start_window(prompt, result);
    double sum_log_prob = 0;
    sampled_.clear();
    filtered_.resize(static_cast<std::size_t>(n_vocab));
    for (int step = 0; step < max_tokens && decoder_.length() < model_.hparams.n_text_ctx; ++step) {
        if (should_abort_()) {
            result.aborted = true;
            return result;
        }
        std::copy(logits, logits + n_vocab, filtered_.begin());
        filter_.apply(filtered_.data(), sampled_);
        const int token = choose(filtered_.data(), temperature, log_probs_.data());
        const float log_prob = log_probs_[static_cast<std::size_t>(token)];
        sum_log_prob += log_prob;
        if (token == model_.special.eot) break;
        result.tokens.push_back({token, std::exp(log_prob), log_prob});
        sampled_.push_back(token);
        if (const int repeated = loop_to_cut(sampled_, tb, frames); repeated > 0) {
            result.repeating = true;
            result.tokens.resize(result.tokens.size() - static_cast<std::size_t>(repeated));
            break;
        }
        logits = decoder_.feed(pool_, std::span<const int>(&token, 1));
    }
    // The end token counts as one of the window's tokens.
    result.avg_log_probability = static_cast<float>(sum_log_prob / static_cast<double>(sampled_.size() + 1));
    return result;
}

// Keeps the `beam_size` likeliest sequences at each step (each extended by
// its beam_size + 1 likeliest tokens) until as many have ended; the result is
// the ended sequence of the highest average log-probability per token.
// Weighing the choice by more than one step finds the words a greedy choice
// misses after one unlikely token: on synthetic German speech it made a
// quarter fewer word errors over long passages.
WindowResult ModelWindowDecoder::beam_search(std::span<const int> prompt, int frames) {
    const int n_vocab = model_.hparams.n_vocab;
    const int beams = setup_.beam_size;
    const int max_tokens = token_limit(frames, model_.hparams.n_text_ctx);
    const int tb = model_.special.timestamp_begin;
    const int eot = model_.special.eot;
    WindowResult result;
    const float* logits = start_window(prompt, result);
    // Every cached sequence starts with the prompt and the start of the
    // transcript; `cached` holds the tokens after them.
    const int prefix = decoder_.length();
    for (int sequence = 1; sequence < beams; ++sequence) decoder_.copy_sequence(0, sequence, 0);
    std::vector<std::vector<int>> cached(static_cast<std::size_t>(beams));
    std::vector<Hypothesis> live(1), next, finished;
    std::vector<Candidate> candidates;
    std::vector<std::pair<float, int>> top;
    std::vector<int> sequences, tokens, sources;
    std::vector<bool> taken;
    filtered_.resize(static_cast<std::size_t>(n_vocab));
    for (int step = 0; step < max_tokens && decoder_.length() < model_.hparams.n_text_ctx; ++step) {
        if (should_abort_()) {
            result.aborted = true;
            result.tokens = live.front().tokens;
            return result;
        }
        candidates.clear();
        for (std::size_t h = 0; h < live.size(); ++h) {
            const float* row = logits + h * static_cast<std::size_t>(n_vocab);
            std::copy(row, row + n_vocab, filtered_.begin());
            filter_.apply(filtered_.data(), live[h].ids);
            log_softmax(filtered_.data(), n_vocab, log_probs_.data());
            top_tokens(log_probs_.data(), n_vocab, beams + 1, top);
            for (const auto& [log_prob, token] : top) {
                if (log_prob == -std::numeric_limits<float>::infinity()) continue;
                candidates.push_back({static_cast<int>(h), token, log_prob, live[h].sum_log_prob + log_prob});
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        next.clear();
        for (const Candidate& c : candidates) {
            Hypothesis extended = live[static_cast<std::size_t>(c.hypothesis)];
            extended.sum_log_prob = c.score;
            if (c.token == eot) {
                if (static_cast<int>(finished.size()) < beams) finished.push_back(std::move(extended));
                continue;
            }
            extended.tokens.push_back({c.token, std::exp(c.log_prob), c.log_prob});
            extended.ids.push_back(c.token);
            ++extended.decoded;
            if (const int repeated = loop_to_cut(extended.ids, tb, frames); repeated > 0) {
                extended.repeating = true;
                extended.tokens.resize(extended.tokens.size() - static_cast<std::size_t>(repeated));
                if (static_cast<int>(finished.size()) < beams) finished.push_back(std::move(extended));
                continue;
            }
            next.push_back(std::move(extended));
            if (static_cast<int>(next.size()) == beams) break;
        }
        if (static_cast<int>(finished.size()) >= beams || next.empty()) {
            live.clear();
            break;
        }
        // A sequence goes on in the cache of the hypothesis it extends; the
        // second and later extensions of one hypothesis take a cache no
        // hypothesis of this step needs, copied from where the two differ.
        taken.assign(static_cast<std::size_t>(beams), false);
        sources.clear();
        for (const Hypothesis& h : next) sources.push_back(h.sequence);
        for (Hypothesis& h : next) {
            if (!taken[static_cast<std::size_t>(h.sequence)]) {
                taken[static_cast<std::size_t>(h.sequence)] = true;
                continue;
            }
            int free = 0;
            while (taken[static_cast<std::size_t>(free)] ||
                   std::find(sources.begin(), sources.end(), free) != sources.end()) {
                ++free;
            }
            taken[static_cast<std::size_t>(free)] = true;
            const std::vector<int>& from = cached[static_cast<std::size_t>(h.sequence)];
            std::vector<int>& to = cached[static_cast<std::size_t>(free)];
            const auto same = std::mismatch(from.begin(), from.end(), to.begin(), to.end()).first - from.begin();
            decoder_.copy_sequence(h.sequence, free, prefix + static_cast<int>(same));
            to = from;
            h.sequence = free;
        }
        sequences.clear();
        tokens.clear();
        for (const Hypothesis& h : next) {
            sequences.push_back(h.sequence);
            tokens.push_back(h.ids.back());
            cached[static_cast<std::size_t>(h.sequence)].push_back(h.ids.back());
        }
        live.swap(next);
        logits = decoder_.feed_sequences(pool_, sequences, tokens);
    }
    // Cut off by the token limit: the unfinished ones count as they are.
    for (Hypothesis& h : live) {
        if (static_cast<int>(finished.size()) >= beams) break;
        finished.push_back(std::move(h));
    }
    if (finished.empty()) return result;
    auto score = [](const Hypothesis& h) {
        return h.sum_log_prob / static_cast<double>(std::max<std::size_t>(h.tokens.size(), 1));
    };
    const auto best = std::max_element(finished.begin(), finished.end(),
                                       [&](const Hypothesis& a, const Hypothesis& b) { return score(a) < score(b); });
    result.tokens = std::move(best->tokens);
    result.repeating = best->repeating;
    // The end token counts as one of the window's tokens.
    result.avg_log_probability = static_cast<float>(best->sum_log_prob / static_cast<double>(best->decoded + 1));
    return result;
}

}  // namespace transcribe_impl::whisper
