// Scores texts of a clip under our model, for telling where our beam search
// loses words the model itself prefers:
//   score_texts MODEL THREADS
// reads one JSON object per line from the standard input:
//   {"path": WAV, "language": "de", "texts": {NAME: TEXT, ...},
//    "sequences": {NAME: [TOKEN IDS, timestamps included], ...}}
// and answers each with one JSON line:
//   {"windows": N, "ours": {...}, "beam": {...}, "scores": {NAME: {...}, ...}}
// "ours" is what the library decodes in the clip's first window (after its
// fall-back), "beam" the beam search alone (no fall-back); each holds the
// text, the tokens and the temperature. Every sequence (both of ours too)
// and text is scored by forced decoding with our prompt (no terms) and our
// rules for the tokens (the same filter, suppressions and timestamp rules):
// as "NAME sequence" token by token as it stands; as "NAME tokens" its text
// tokens alone, with a timestamp wherever the rules allow one and the model
// finds it likelier than the next text token, and the end where the model
// prefers it to a timestamp once the text is written; a text as "NAME text"
// like that, with its tokens as our tokenizer writes them (the model often
// splits a word otherwise, which costs it: compare sequences). A score holds
// "sum" (the log-probabilities of the tokens and of the end token), "tokens"
// (without the end token), "rank" (sum / tokens: what the beam search ranks
// its ended candidates by), "average" (sum / (tokens + 1): what the
// fall-back checks) and "forbidden" (the index of the first token our rules
// do not allow there, -1 when none; such a token is scored as it is).
// Only clips of one window (up to 30 s) are scored; longer ones answer their
// window count alone.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "byte_source.h"
#include "gguf_reader.h"
#include "tests/support/speech_clip.h"
#include "whisper/dc_offset.h"
#include "whisper/decoder.h"
#include "whisper/encoder.h"
#include "whisper/log_mel.h"
#include "whisper/model_layout.h"
#include "whisper/model_window_decoder.h"
#include "whisper/run_options.h"
#include "whisper/token_filter.h"
#include "whisper/tokenizer.h"

namespace {

using namespace transcribe_impl;
using namespace transcribe_impl::whisper;
using nlohmann::json;

constexpr float minus_infinity = -std::numeric_limits<float>::infinity();

struct Score {
    std::vector<int> ids;
    double sum = 0;
    int forbidden = -1;
};

json to_json(const Score& score) {
    const auto n = static_cast<double>(score.ids.size());
    return {{"ids", score.ids},
            {"sum", score.sum},
            {"tokens", score.ids.size()},
            {"rank", score.sum / std::max(n, 1.0)},
            {"average", score.sum / (n + 1)},
            {"forbidden", score.forbidden}};
}

class Scorer {
public:
    Scorer(const Model& model, unsigned threads)
        : model_(model),
          tokenizer_(model.vocabulary.tokens, model.vocabulary.merges),
          options_(std::get<DecodingOptions>(read_run_options(plain_params(), model))),
          filter_(model, options_.suppressed, tokenizer_.encode(" "), true),
          encoder_(model),
          decoder_(model),
          pool_(threads) {}

    json answer(const std::string& path, const std::string& language, const json& request) {
        std::vector<float> samples = vox::test_env::read_speech_clip(path).value_or(std::vector<float>{});
        for (float& s : samples) s = std::isfinite(s) ? s : 0.0f;
        remove_dc_offset(samples);
        const auto content = static_cast<int>(samples.size() / samples_per_frame);
        const int window = 2 * model_.hparams.n_audio_ctx;
        json out = json::object();
        out["windows"] = std::max(1, (content + window - 1) / window);
        if (content > window || content == 0) return out;
        const std::size_t audio_samples = samples.size();
        samples.resize(audio_samples + static_cast<std::size_t>(window) * samples_per_frame, 0.0f);
        const LogMel mel = log_mel_spectrogram(samples, model_.hparams.n_mels, pool_);
        const auto languages = model_.vocabulary.languages;
        const auto tag = std::find(languages.begin(), languages.end(), language);
        if (tag == languages.end()) return out;
        language_ = model_.special.language_begin + static_cast<int>(tag - languages.begin());
        const MelInput input{mel.values.data(), mel.n_frames, std::span<const float>(samples).first(audio_samples)};
        const WindowRequest window_request{0, content, {}};

        out["ours"] = ours(input, window_request, options_.temperatures);
        out["beam"] = ours(input, window_request, {0.0f});
        if (!encoder_.encode(pool_, mel.values.data(), mel.n_frames, 0, window, [] { return false; })) return out;
        decoder_.set_audio(pool_, encoder_.output(), encoder_.positions());
        json scores;
        json sequences = request.value("sequences", json::object());
        sequences["ours"] = out["ours"]["ids"];
        sequences["beam"] = out["beam"]["ids"];
        for (const auto& [name, ids] : sequences.items()) {
            const auto tokens = ids.get<std::vector<int>>();
            scores[name + " sequence"] = to_json(force(tokens));
            std::vector<int> text;
            std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(text),
                         [&](int id) { return id < model_.special.eot; });
            scores[name + " tokens"] = to_json(force_text(text));
        }
        const json texts = request.value("texts", json::object());
        for (const auto& [name, text] : texts.items()) {
            scores[name + " text"] = to_json(force_text(tokenizer_.encode(text.get<std::string>())));
        }
        out["scores"] = std::move(scores);
        return out;
    }

private:
    static transcribe_run_params plain_params() {
        transcribe_run_params params{};
        params.whisper = nullptr;
        return params;
    }

    json ours(const MelInput& input, const WindowRequest& request, std::vector<float> temperatures) {
        DecodingSetup setup;
        setup.language_token = language_;
        setup.options = options_;
        setup.options.temperatures = std::move(temperatures);
        ModelWindowDecoder window(model_, tokenizer_, filter_, encoder_, decoder_, pool_, input, setup,
                                  [] { return false; });
        const WindowResult result = window.decode(request);
        std::vector<int> ids;
        std::string text;
        for (const DecodedToken& token : result.tokens) {
            ids.push_back(token.id);
            if (token.id < model_.special.eot) text += tokenizer_.bytes(token.id);
        }
        return {{"text", text},
                {"ids", ids},
                {"temperature", result.temperature},
                {"average", result.avg_log_probability},
                {"compression_ratio", result.compression_ratio},
                {"no_speech", result.no_speech_probability},
                {"silent", result.silent},
                {"repeating", result.repeating}};
    }

    // The filtered log-probabilities after `sampled`, from `logits`.
    const std::vector<float>& distribution(const float* logits, const std::vector<int>& sampled) {
        const int n = model_.hparams.n_vocab;
        filtered_.assign(logits, logits + n);
        filter_.apply(filtered_.data(), sampled);
        log_probs_.resize(static_cast<std::size_t>(n));
        log_softmax(filtered_.data(), n, log_probs_.data());
        return log_probs_;
    }

    // Log-probabilities without the filter, for a token the rules forbid.
    float unfiltered(const float* logits, int token) {
        const int n = model_.hparams.n_vocab;
        raw_.resize(static_cast<std::size_t>(n));
        log_softmax(logits, n, raw_.data());
        return raw_[static_cast<std::size_t>(token)];
    }

    // The whole text context, whatever room the window's decoding left.
    const float* start() {
        decoder_.reserve();
        const std::vector<int> init{model_.special.sot, language_, model_.special.transcribe};
        return decoder_.feed(pool_, init);
    }

    // The sequence as it stands, then the end token.
    Score force(const std::vector<int>& ids) {
        Score score;
        const float* logits = start();
        std::vector<int> sampled;
        for (std::size_t i = 0; i <= ids.size(); ++i) {
            const int token = i < ids.size() ? ids[i] : model_.special.eot;
            const float p = distribution(logits, sampled)[static_cast<std::size_t>(token)];
            if (p == minus_infinity && score.forbidden < 0) score.forbidden = static_cast<int>(i);
            score.sum += p == minus_infinity ? unfiltered(logits, token) : p;
            if (i == ids.size()) break;
            sampled.push_back(token);
            score.ids.push_back(token);
            logits = decoder_.feed(pool_, std::span<const int>(&token, 1));
        }
        return score;
    }

    // The text tokens in order, a timestamp wherever the rules allow one and
    // the model finds it likelier than the next text token, and the end once
    // the text is written and the model prefers it to a timestamp.
    Score force_text(const std::vector<int>& tokens) {
        const int tb = model_.special.timestamp_begin, eot = model_.special.eot;
        const int n_vocab = model_.hparams.n_vocab;
        const int max_length = model_.hparams.n_text_ctx - 3;
        Score score;
        const float* logits = start();
        std::size_t next = 0;
        for (;;) {
            const std::vector<float>& p = distribution(logits, score.ids);
            const auto best_timestamp = std::max_element(p.begin() + tb, p.begin() + n_vocab) - p.begin();
            int token = static_cast<int>(best_timestamp);
            float log_prob = p[static_cast<std::size_t>(token)];
            const int wanted = next < tokens.size() ? tokens[next] : eot;
            const float wanted_log_prob = p[static_cast<std::size_t>(wanted)];
            if (wanted_log_prob >= log_prob || static_cast<int>(score.ids.size()) >= max_length) {
                token = wanted;
                log_prob = wanted_log_prob;
            }
            if (log_prob == minus_infinity) {
                // Nothing the rules allow: the text's token as it is.
                if (score.forbidden < 0) score.forbidden = static_cast<int>(score.ids.size());
                token = wanted;
                log_prob = unfiltered(logits, token);
            }
            score.sum += log_prob;
            if (token == eot) break;
            if (token == wanted) ++next;
            score.ids.push_back(token);
            logits = decoder_.feed(pool_, std::span<const int>(&token, 1));
        }
        return score;
    }

    const Model& model_;
    Tokenizer tokenizer_;
    DecodingOptions options_;
    TokenFilter filter_;
    Encoder encoder_;
    Decoder decoder_;
    ThreadPool pool_;
    int language_ = -1;
    std::vector<float> filtered_, log_probs_, raw_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: score_texts MODEL THREADS < JSON lines {path, language, texts, sequences}\n";
        return 2;
    }
    auto source = FileSource::open(argv[1]);
    if (!source) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 1;
    }
    auto parsed = read_gguf(*source);
    if (!std::holds_alternative<GgufFile>(parsed)) {
        std::cerr << argv[1] << ": no GGUF file\n";
        return 1;
    }
    const GgufFile file = std::move(std::get<GgufFile>(parsed));
    auto layout = read_model_layout(file);
    if (!std::holds_alternative<std::unique_ptr<Model>>(layout)) {
        std::cerr << argv[1] << ": no Whisper model\n";
        return 1;
    }
    const std::unique_ptr<Model> model = std::move(std::get<std::unique_ptr<Model>>(layout));
    Scorer scorer(*model, static_cast<unsigned>(std::atoi(argv[2])));
    for (std::string line; std::getline(std::cin, line);) {
        if (line.empty()) continue;
        const json request = json::parse(line);
        const json answer = scorer.answer(request.at("path"), request.value("language", "de"), request);
        std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    }
    return 0;
}
