#include "whisper/model_window_decoder.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "whisper/compression_ratio.h"
#include "whisper/known_inventions.h"
#include "whisper/sound_similarity.h"
#include "whisper/speech_presence.h"
#include "whisper/token_loop.h"

namespace transcribe_impl::whisper {

namespace {

// Speech gives about 5 tokens a second even spoken fast; a window's text
// that runs far past that is a loop, which is cut off here rather than at the
// model's limit of half its text context, so a short window caught in one
// costs little at each temperature.
int token_limit(int frames, int n_text_ctx) {
    constexpr int tokens_per_second = 12, spare_tokens = 32;
    return std::min(n_text_ctx / 2, spare_tokens + tokens_per_second * frames / frames_per_second);
}

// The model may place a segment's start a little after the audio's end
// (timestamps come in 20 ms steps), but not further.
constexpr int end_tolerance_frames = 50;

// Two stretches of audio this alike are the same words spoken again.
constexpr float min_repeat_similarity = 0.5f;

// Voiced sound of a quiet or unclear speaker, even of one short word.
constexpr int min_voiced_ms = 100;

// When every temperature failed: the likeliest result whose text does not
// go round, or the likeliest of all when each of them does.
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

// A hypothesis extended by one token: its sum, and what it stands at among
// the others at this step (the sum, but for a closing timestamp; see
// Extensions).
struct Candidate {
    int hypothesis;
    int token;
    float log_prob;
    double sum_log_prob;
    double standing;
};

// The `k` likeliest tokens of a distribution, likeliest first (of equals the
// first). Most tokens fall below the k-th so far, which the scan checks
// against a copy in a register.
void top_tokens(const float* log_probs, int n, int k, std::vector<std::pair<float, int>>& top) {
    top.clear();
    float floor = 0;
    for (int i = 0; i < n; ++i) {
        const float p = log_probs[i];
        if (static_cast<int>(top.size()) == k && p <= floor) continue;
        auto at = std::find_if(top.begin(), top.end(), [&](const auto& t) { return p > t.first; });
        top.insert(at, {p, i});
        if (static_cast<int>(top.size()) > k) top.pop_back();
        floor = top.back().first;
    }
}

// The likeliest continuations of a hypothesis. One whose segment holds text
// may close it with a timestamp, and where it closes is spread over the
// timestamps around the end of its words: each alone is less likely than the
// text's next token would be, although all of them together may be far
// likelier. Weighed by its own probability, the closing timestamp put
// hypotheses whose words were complete behind others that still had words
// to go ("Bis morgen früh!" lost to "Bis morgen frühe!", which the model
// ranks lower once both have ended). So the likeliest closing timestamp
// stands among the others, at the step it is chosen, at the probability of
// all timestamps there (that the segment ends here); its own probability
// goes into the sum, by which the hypothesis stands from the next step on
// and the ended ones are ranked. Carried on, the difference let hypotheses
// of more segments push out those of fewer that the model ranks higher.
// The timestamps that open a segment or the window stand at their own
// probabilities, as the end token beside them does.
struct Extensions {
    std::vector<std::pair<float, int>> top;  // the likeliest tokens, likeliest first
    int closing = -1;                        // the likeliest closing timestamp, if any
    float closing_log_prob = 0;
    double timestamps_log_prob = 0;  // of all timestamps together
};

// Turns the hypothesis's logits into its filtered log-probabilities in place.
void find_extensions(const TokenFilter& filter, float* log_probs, int n_vocab, int timestamp_begin,
                     std::span<const int> ids, int k, Extensions& out) {
    filter.apply(log_probs, ids);
    log_softmax(log_probs, n_vocab, log_probs);
    out.closing = -1;
    if (ids.empty() || ids.back() >= timestamp_begin) {
        top_tokens(log_probs, n_vocab, k, out.top);
        return;
    }
    top_tokens(log_probs, timestamp_begin, k, out.top);
    const float* best = std::max_element(log_probs + timestamp_begin, log_probs + n_vocab);
    if (*best == -std::numeric_limits<float>::infinity()) return;
    double sum = 0;
    for (const float* p = log_probs + timestamp_begin; p < log_probs + n_vocab; ++p) {
        sum += std::exp(static_cast<double>(*p - *best));
    }
    out.closing = static_cast<int>(best - log_probs);
    out.closing_log_prob = *best;
    out.timestamps_log_prob = *best + std::log(sum);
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
      options_(setup.options),
      should_abort_(std::move(should_abort)),
      language_token_(setup.language_token) {}

// When the unheated beam search gives a text the thresholds fail, a beam
// twice as wide searches again: where every temperature fails, the
// likeliest text is kept, and the narrower beam may have lost a likelier one
// early. Over a German sentence in espeak-ng's f4 voice the five candidates
// all began "Man schm..." by the fourth token and ended in "... ordnet night
// night night young and in light." (-1.24 per token), while "Meine
// Schmester wohnt nach der Jörgenden-Lite." scores -1.22 under the same
// model and was dropped at that token; ten candidates find "Meine Schmütter
// wohnt mit einer Jörgenden-Lite." (-1.17). The wider beam also finds loops
// the narrower one missed ("It's a chick-Me-Me-Me-Me-..." at -0.47 per token
// over a sentence the narrower beam wrote at -1.04): its text only counts
// where every temperature fails, and not when it was cut at a loop. 0 when
// there is no such retry: no beam search, or no fall-back.
int ModelWindowDecoder::wide_beams() const {
    const bool falls_back = options_.temperatures.size() > 1 && options_.temperatures.front() == 0.0f;
    if (options_.beam_size < 2 || !falls_back) return 0;
    return std::min(2 * options_.beam_size, max_beam_size);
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
    decoder_.reserve(1);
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
    // Audio that cannot hold speech is not decoded: steady noise, and notes
    // held with no voice over them, over which the model writes sentences
    // (and loops them, as the music repeats) whatever it says about hearing
    // speech (no-speech probability 0.78 over 8 s of plucked chords, 0.10
    // over the same chords twice).
    WindowResult silent;
    silent.silent = true;
    if (!may_hold_speech(audio)) return silent;
    voicing_ = measure_voicing(audio, min_voice_ms);
    if (plays_music(voicing_)) return silent;
    if (!encode(request.seek)) return aborted;
    std::vector<WindowResult> tries;
    for (const float temperature : options_.temperatures) {
        WindowResult result = decode_at(request, temperature, options_.beam_size);
        if (result.aborted) return result;
        if (holds_no_speech(result)) {
            result.silent = true;
            return result;
        }
        if (!needs_fallback(result, options_.thresholds)) return likelier_if_unsure(request, std::move(result));
        const bool widen = tries.empty() && wide_beams() > options_.beam_size;
        tries.push_back(std::move(result));
        if (!widen) continue;
        WindowResult wide = decode_at(request, temperature, wide_beams());
        if (wide.aborted) return wide;
        if (!wide.repeating) tries.push_back(std::move(wide));
    }
    return best_of(std::move(tries), options_.thresholds);
}

// A text the thresholds pass may still be one the search lost its way to:
// over "Der Drucker im zweiten Stock ist wieder kaputt. ..." in espeak-ng's
// f2 voice, eight candidates all went English ("Let's look up in the smite
// and stock ...", -0.96 a token), while sixteen find German the model ranks
// higher ("Der Drucker im Smiteenstock ist mir kaputt, ...", -0.83). Below
// this log-probability a token the wider beam searches again, and its text
// is kept when the model finds it likelier and it neither loops nor fails
// the thresholds.
constexpr float unsure_log_probability = -0.7f;

WindowResult ModelWindowDecoder::likelier_if_unsure(const WindowRequest& request, WindowResult result) {
    if (result.temperature != 0.0f || result.avg_log_probability >= unsure_log_probability ||
        wide_beams() <= options_.beam_size) {
        return result;
    }
    WindowResult wide = decode_at(request, 0.0f, wide_beams());
    if (wide.aborted) return wide;
    const bool likelier = !wide.repeating && !needs_fallback(wide, options_.thresholds) &&
                          wide.avg_log_probability > result.avg_log_probability;
    return likelier ? wide : result;
}

// One decoding of the window at one temperature: by beam search of `beams`
// candidates when unheated, else the likeliest of best_of draws. A loop it was cut at
// leaves its segment closed where the model says the text before it ends.
WindowResult ModelWindowDecoder::decode_at(const WindowRequest& request, float temperature, int beams) {
    Scored best;
    if (temperature == 0.0f && beams > 1) {
        best = beam_search(request, beams);
    } else {
        const int draws = temperature > 0.0f ? options_.best_of : 1;
        for (int draw = 0; draw < draws; ++draw) {
            Scored scored = sample(request, temperature);
            if (scored.result.aborted) return std::move(scored.result);
            if (draw == 0 || scored.score > best.score) best = std::move(scored);
        }
    }
    WindowResult& result = best.result;
    if (result.aborted) return std::move(result);
    if (result.repeating) close_cut_segment(request, result);
    if (result.aborted) return std::move(result);
    result.compression_ratio = loop_measure(result, request);
    return std::move(result);
}

// The window holds no speech where the model leans towards hearing none and
// either its sound is not voiced (breath, hiss, coughs, clicks, and chords
// that meet a voice's pitch in single steps: a voice repeats its waveform
// at its pitch through every vowel, and a short word gives 100 ms or more
// of it) or the text is one of the model's known inventions over such
// sounds. A loop is no evidence either way: the model loops over voiced,
// clearly spoken sentences too.
bool ModelWindowDecoder::holds_no_speech(WindowResult& result) {
    if (result.no_speech_probability > options_.thresholds.no_speech) {
        result.unvoiced = voicing_.voiced_ms < min_voiced_ms || plays_notes(voicing_);
        result.invented = is_known_invention(text_of(result.tokens));
    }
    return is_silence(result, options_.thresholds);
}

bool ModelWindowDecoder::sounds_alike(int a_begin, int a_end, int b_begin, int b_end) const {
    const MelView mel{mel_.values, model_.hparams.n_mels, mel_.n_frames};
    return sound_similarity(mel, a_begin, a_end, b_begin, b_end) >= min_repeat_similarity;
}

// How many tokens at the end of `ids` to drop as a loop, 0 when they do not
// end in one. Two kinds:
// - a run of tokens repeating inside one segment (four copies, sixteen tokens
//   at least): all copies but the first go, and the segment is closed where
//   the model says the text before them ends. A speaker who does say the
//   same words again and again loses nothing: the next window starts there
//   and writes the rest;
// - a segment that has just closed with the text of an earlier segment of
//   the window (the one just before, or a block of several sentences written
//   again) over a sound that differs: it goes, and the window ends with the
//   one before it. A speaker who says a sentence again sounds alike each
//   time; compared with the latest copy, rather than the first, the
//   stretches stay aligned even where the model's timestamps drift from the
//   pace of the repeats.
int ModelWindowDecoder::loop_to_cut(const std::vector<int>& ids, const WindowRequest& request) const {
    const int tb = model_.special.timestamp_begin;
    auto is_timestamp = [&](std::size_t i) { return ids[i] >= tb; };
    auto frame = [&](std::size_t i) { return request.seek + (ids[i] - tb) * frames_per_timestamp; };
    const std::size_t n = ids.size();
    if (n < 2 || !is_timestamp(n - 1) || is_timestamp(n - 2)) return repeated_tail(ids);
    std::size_t open = n - 2;
    while (open > 0 && !is_timestamp(open)) --open;
    if (!is_timestamp(open)) return 0;
    const auto text = ids.begin() + static_cast<std::ptrdiff_t>(open + 1);
    const auto text_end = ids.begin() + static_cast<std::ptrdiff_t>(n - 1);
    // The segments before, latest first: each closes right before the next
    // one opens.
    for (std::size_t close = open; close >= 2 && is_timestamp(close - 1) && !is_timestamp(close - 2);) {
        --close;
        std::size_t begin = close - 1;
        while (begin > 0 && !is_timestamp(begin)) --begin;
        if (!is_timestamp(begin)) break;
        const auto earlier = ids.begin() + static_cast<std::ptrdiff_t>(begin + 1);
        if (std::equal(earlier, ids.begin() + static_cast<std::ptrdiff_t>(close), text, text_end)) {
            return sounds_alike(frame(begin), frame(close), frame(open), frame(n - 1)) ? 0 : static_cast<int>(n - open);
        }
        close = begin;
    }
    return 0;
}

// A loop cut inside a segment leaves it open. It is closed at the timestamp
// the model finds likeliest after the text kept, within the window's audio,
// so that the window ends where the loop began and the next one decodes the
// rest, instead of the whole window going to the text before the loop.
void ModelWindowDecoder::close_cut_segment(const WindowRequest& request, WindowResult& result) {
    const int tb = model_.special.timestamp_begin;
    if (result.tokens.empty() || result.tokens.back().id >= tb) return;
    if (should_abort_()) {
        result.aborted = true;
        return;
    }
    sampled_.clear();
    for (const DecodedToken& token : result.tokens) sampled_.push_back(token.id);
    WindowResult scratch;
    start_window(request.prompt, 0, static_cast<int>(sampled_.size()) + 1, scratch);
    const float* logits = decoder_.feed(pool_, sampled_);
    const int n_vocab = model_.hparams.n_vocab;
    filtered_.assign(logits, logits + n_vocab);
    filter_.apply(filtered_.data(), sampled_);
    log_softmax(filtered_.data(), n_vocab, log_probs_.data());
    const int last = std::min(n_vocab - 1, tb + request.frames / frames_per_timestamp);
    const auto best = std::max_element(log_probs_.begin() + tb, log_probs_.begin() + last + 1);
    if (*best == -std::numeric_limits<float>::infinity()) return;
    result.tokens.push_back({static_cast<int>(best - log_probs_.begin()), std::exp(*best), *best});
}

// How much the text goes round: its compression ratio. Text that begins
// after the end of the audio (in the silence the encoder pads it with) is
// made up whatever its words, and counts as a loop. A speaker may say the
// same sentence again and again: where every segment that repeats an
// earlier one's text also sounds like the last of them, the text is measured
// without those repeats. A decoding loop writes the same text over sounds
// that differ.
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
    if (whole <= options_.thresholds.compression_ratio) return whole;
    std::string unrepeated;
    bool repeats = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto earlier = std::find_if(std::make_reverse_iterator(pieces.begin() + static_cast<std::ptrdiff_t>(i)),
                                          pieces.rend(), [&](const Piece& p) { return p.text == pieces[i].text; });
        if (earlier == pieces.rend()) {
            unrepeated += pieces[i].text;
            continue;
        }
        const int seek = request.seek;
        if (!sounds_alike(seek + earlier->begin, seek + earlier->end, seek + pieces[i].begin, seek + pieces[i].end)) {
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

// Candidates of different lengths compare by their log-probability per token,
// or with a length penalty as the run asks.
double ModelWindowDecoder::score(double sum_log_probability, std::size_t length) const {
    const double n = static_cast<double>(std::max<std::size_t>(length, 1));
    if (options_.length_penalty < 0.0f) return sum_log_probability / n;
    return sum_log_probability / std::pow((5.0 + n) / 6.0, static_cast<double>(options_.length_penalty));
}

// Feeds the prompt and the start of the transcript into a cache with room
// for `sequences` candidates of up to `tokens` more tokens each (none: room
// for `tokens` more fed one after another), and notes
// how likely the model finds it that the window holds no speech at all.
float* ModelWindowDecoder::start_window(std::span<const int> prompt, int sequences, int tokens, WindowResult& result) {
    const SpecialTokens& s = model_.special;
    const auto n_vocab = static_cast<std::size_t>(model_.hparams.n_vocab);
    init_.clear();
    if (!prompt.empty()) {
        init_.push_back(s.sot_prev);
        init_.insert(init_.end(), prompt.begin(), prompt.end());
    }
    const int sot_row = static_cast<int>(init_.size());
    init_.insert(init_.end(), {s.sot, language_token_, s.transcribe});
    const int start = static_cast<int>(init_.size());
    if (sequences > 0) {
        decoder_.reserve(start, sequences, tokens);
    } else {
        decoder_.reserve(start + tokens);
    }
    sot_logits_.resize(n_vocab);
    float* logits = decoder_.feed(pool_, init_, std::span<const int>(&sot_row, 1), sot_logits_.data());
    log_probs_.resize(n_vocab);
    log_softmax(sot_logits_.data(), static_cast<int>(n_vocab), log_probs_.data());
    result.no_speech_probability = std::exp(log_probs_[static_cast<std::size_t>(s.no_speech)]);
    return logits;
}

ModelWindowDecoder::Scored ModelWindowDecoder::sample(const WindowRequest& request, float temperature) {
    const int n_vocab = model_.hparams.n_vocab;
    const int max_tokens = token_limit(request.frames, model_.hparams.n_text_ctx);
    Scored scored;
    WindowResult& result = scored.result;
    result.temperature = temperature;
    const float* logits = start_window(request.prompt, 0, max_tokens + 1, result);
    double sum_log_prob = 0;
    sampled_.clear();
    filtered_.resize(static_cast<std::size_t>(n_vocab));
    for (int step = 0; step < max_tokens && decoder_.length() < model_.hparams.n_text_ctx; ++step) {
        if (should_abort_()) {
            result.aborted = true;
            return scored;
        }
        std::copy(logits, logits + n_vocab, filtered_.begin());
        filter_.apply(filtered_.data(), sampled_);
        const int token = choose(filtered_.data(), temperature, log_probs_.data());
        const float log_prob = log_probs_[static_cast<std::size_t>(token)];
        sum_log_prob += log_prob;
        if (token == model_.special.eot) break;
        result.tokens.push_back({token, std::exp(log_prob), log_prob});
        sampled_.push_back(token);
        if (const int repeated = loop_to_cut(sampled_, request); repeated > 0) {
            result.repeating = true;
            result.tokens.resize(result.tokens.size() - static_cast<std::size_t>(repeated));
            break;
        }
        logits = decoder_.feed(pool_, std::span<const int>(&token, 1));
    }
    // The end token counts as one of the window's tokens.
    result.avg_log_probability = static_cast<float>(sum_log_prob / static_cast<double>(sampled_.size() + 1));
    scored.score = score(sum_log_prob, result.tokens.size());
    return scored;
}

// Keeps the `beams` likeliest sequences at each step (each extended by
// its beams + 1 likeliest tokens, a closing timestamp standing as
// Extensions says) until as many have ended; the result is the ended
// sequence of the highest score (log-probability per token, unless the run
// asks for a length penalty). Weighing the choice by more than one step
// finds the words a greedy choice misses after one unlikely token: on
// synthetic German speech it made a quarter fewer word errors over long
// passages.
ModelWindowDecoder::Scored ModelWindowDecoder::beam_search(const WindowRequest& request, int beams) {
    const int n_vocab = model_.hparams.n_vocab;
    const int max_tokens = token_limit(request.frames, model_.hparams.n_text_ctx);
    const int eot = model_.special.eot;
    Scored scored;
    WindowResult& result = scored.result;
    float* logits = start_window(request.prompt, beams, max_tokens + 1, result);
    // Every sequence starts with the prompt and the start of the transcript,
    // cached once for all; `cached` holds each one's tokens after them.
    const int prefix = decoder_.length();
    std::vector<std::vector<int>> cached(static_cast<std::size_t>(beams));
    // Hypotheses the model ended, and the best of those cut at a loop: a cut
    // is no end the model chose, and the search goes on until as many as it
    // keeps have ended (over a window whose first sentence it began to write
    // again, eight cut copies ended the search before the sentences that
    // were said could end).
    std::vector<Hypothesis> live(1), next, finished, cut;
    auto rank = [&](const Hypothesis& h) { return score(h.sum_log_prob, h.tokens.size()); };
    auto lower = [&](const Hypothesis& a, const Hypothesis& b) { return rank(a) < rank(b); };
    std::vector<Candidate> candidates;
    std::vector<Extensions> extensions(static_cast<std::size_t>(beams));
    std::vector<int> sequences, tokens, sources;
    std::vector<bool> taken;
    for (int step = 0; step < max_tokens && decoder_.length() < model_.hparams.n_text_ctx; ++step) {
        if (should_abort_()) {
            result.aborted = true;
            result.tokens = live.front().tokens;
            return scored;
        }
        // The hypotheses' distributions are independent of each other.
        pool_.parallel_for(static_cast<std::int64_t>(live.size()), [&](std::int64_t begin, std::int64_t end) {
            for (auto h = static_cast<std::size_t>(begin); h < static_cast<std::size_t>(end); ++h) {
                find_extensions(filter_, logits + h * static_cast<std::size_t>(n_vocab), n_vocab,
                                model_.special.timestamp_begin, live[h].ids, beams + 1, extensions[h]);
            }
        });
        candidates.clear();
        for (std::size_t h = 0; h < live.size(); ++h) {
            const Hypothesis& from = live[h];
            for (const auto& [log_prob, token] : extensions[h].top) {
                if (log_prob == -std::numeric_limits<float>::infinity()) continue;
                candidates.push_back(
                    {static_cast<int>(h), token, log_prob, from.sum_log_prob + log_prob, from.sum_log_prob + log_prob});
            }
            if (const Extensions& e = extensions[h]; e.closing >= 0) {
                candidates.push_back({static_cast<int>(h), e.closing, e.closing_log_prob,
                                      from.sum_log_prob + e.closing_log_prob,
                                      from.sum_log_prob + e.timestamps_log_prob});
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.standing > b.standing; });
        next.clear();
        for (const Candidate& c : candidates) {
            Hypothesis extended = live[static_cast<std::size_t>(c.hypothesis)];
            extended.sum_log_prob = c.sum_log_prob;
            if (c.token == eot) {
                if (static_cast<int>(finished.size()) < beams) finished.push_back(std::move(extended));
                continue;
            }
            extended.tokens.push_back({c.token, std::exp(c.log_prob), c.log_prob});
            extended.ids.push_back(c.token);
            ++extended.decoded;
            if (const int repeated = loop_to_cut(extended.ids, request); repeated > 0) {
                extended.repeating = true;
                extended.tokens.resize(extended.tokens.size() - static_cast<std::size_t>(repeated));
                cut.push_back(std::move(extended));
                if (static_cast<int>(cut.size()) > beams) cut.erase(std::min_element(cut.begin(), cut.end(), lower));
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
    std::move(cut.begin(), cut.end(), std::back_inserter(finished));
    if (finished.empty()) return scored;
    const auto best = std::max_element(finished.begin(), finished.end(), lower);
    scored.score = rank(*best);
    result.tokens = std::move(best->tokens);
    result.repeating = best->repeating;
    // The end token counts as one of the window's tokens.
    result.avg_log_probability = static_cast<float>(best->sum_log_prob / static_cast<double>(best->decoded + 1));
    return scored;
}

}  // namespace transcribe_impl::whisper
