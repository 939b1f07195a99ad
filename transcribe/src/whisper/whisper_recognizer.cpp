#include "whisper/whisper_recognizer.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "records.h"
#include "whisper/dc_offset.h"
#include "whisper/log_mel.h"
#include "whisper/model_window_decoder.h"
#include "whisper/run_options.h"
#include "whisper/speech_presence.h"
#include "whisper/token_filter.h"

namespace transcribe_impl::whisper {

namespace {

const char* keep_text(RunResults& results, std::string text) {
    results.element_texts.push_back(std::move(text));
    return results.element_texts.back().c_str();
}

// Over a cough or a breath the model may write only marks (" ..."): no
// words, nothing the speaker said.
bool has_words(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || std::isalnum(byte) != 0;
    });
}

}  // namespace

WhisperRecognizer::WhisperRecognizer(std::unique_ptr<Model> model)
    : model_(std::move(model)),
      tokenizer_(model_->vocabulary.tokens, model_->vocabulary.merges),
      blank_tokens_(tokenizer_.encode(" ")),
      encoder_(*model_),
      decoder_(*model_) {}

ThreadPool& WhisperRecognizer::pool_for(unsigned threads) {
    if (!pool_ || pool_threads_ != threads) {
        pool_.reset();
        pool_ = std::make_unique<ThreadPool>(threads);
        pool_threads_ = threads;
    }
    return *pool_;
}

int WhisperRecognizer::language_token(const char* tag) const {
    if (tag == nullptr) return -1;
    const auto& languages = model_->vocabulary.languages;
    const auto it = std::find(languages.begin(), languages.end(), tag);
    if (it == languages.end()) return -1;
    return model_->special.language_begin + static_cast<int>(it - languages.begin());
}

// The terms as one sentence, the way earlier speech would have mentioned
// them, so the decoder spells the names as listed. The full stop ends the
// list: left open, the model went on listing ("Morgen, Eiffel, Schmitt und
// Maier" for "Morgen treffe ich Frau Schmitt und Herrn Maier").
std::optional<std::vector<int>> WhisperRecognizer::vocabulary_prompt(const RunInput& input) const {
    std::string text;
    for (int32_t i = 0; i < input.params.n_vocabulary; ++i) {
        text += i == 0 ? " " : ", ";
        text += input.params.vocabulary[i];
    }
    if (!text.empty()) text += ".";
    return tokenizer_.encode(text, input.should_abort);
}

// The audio as the checks and the model see it: a sample that is not a
// number (it would spread through the whole window) becomes silence, the
// offset goes, and zeros follow, so that the last window has as many frames
// as the encoder reads for it: a whole window.
std::span<const float> WhisperRecognizer::prepare_audio(std::span<const float> samples) {
    padded_.resize(samples.size());
    std::transform(samples.begin(), samples.end(), padded_.begin(),
                   [](float s) { return std::isfinite(s) ? s : 0.0f; });
    remove_dc_offset(padded_);
    const auto frames = static_cast<std::size_t>(2 * model_->hparams.n_audio_ctx);
    padded_.resize(samples.size() + frames * samples_per_frame, 0.0f);
    return std::span<const float>(padded_).first(samples.size());
}

transcribe_status WhisperRecognizer::recognize(const RunInput& input, RunResults& results) {
    std::lock_guard lock(mutex_);
    // A 30 s window's activations take more memory than the weights of a
    // small model; kept between runs they would stay with an idle program
    // after its longest dictation.
    struct ReleaseBuffers {
        WhisperRecognizer& recognizer;
        ~ReleaseBuffers() {
            recognizer.encoder_.release();
            recognizer.decoder_.release();
            std::vector<float>().swap(recognizer.padded_);
        }
    } release{*this};
    auto options = read_run_options(input.params, *model_);
    if (std::holds_alternative<std::string>(options)) return TRANSCRIBE_ERR_UNSUPPORTED_OPTION;
    const HyperParameters& h = model_->hparams;
    const std::span<const float> audio = prepare_audio(input.samples);
    TranscriptionSetup transcription;
    transcription.content_frames = static_cast<int>(audio.size() / samples_per_frame);
    if (!may_hold_speech(audio)) return TRANSCRIBE_OK;
    transcription.window_frames = 2 * h.n_audio_ctx;
    const std::optional<std::vector<int>> prompt = vocabulary_prompt(input);
    if (!prompt) return TRANSCRIBE_ERR_ABORTED;
    transcription.vocabulary_prompt = *prompt;
    transcription.max_prompt = h.n_text_ctx / 2 - 1;
    transcription.max_tokens = input.params.max_tokens;
    const std::vector<std::uint8_t> sounding = sounding_frames(audio);
    transcription.sounding = sounding;

    DecodingSetup setup;
    setup.language_token = language_token(input.params.language);
    setup.options = std::get<DecodingOptions>(std::move(options));
    ThreadPool& pool = pool_for(input.threads);
    const LogMel mel = log_mel_spectrogram(padded_, h.n_mels, pool);
    const TokenFilter filter(*model_, setup.options.suppressed, blank_tokens_, input.params.suppress_blank != 0);
    ModelWindowDecoder window_decoder(*model_, tokenizer_, filter, encoder_, decoder_, pool,
                                      {mel.values.data(), mel.n_frames, audio}, setup, input.should_abort);
    if (setup.language_token < 0) {
        const int detected = window_decoder.detect_language();
        if (detected < 0) return TRANSCRIBE_ERR_ABORTED;
        window_decoder.set_language(detected);
        results.detected_language =
            model_->vocabulary.languages[static_cast<std::size_t>(detected - model_->special.language_begin)];
    }
    const Transcript transcript = transcribe_windows(window_decoder, model_->special, transcription);
    fill_results(transcript, input.params, results);
    if (transcript.aborted) return TRANSCRIBE_ERR_ABORTED;
    return transcript.truncated ? TRANSCRIBE_ERR_OUTPUT_TRUNCATED : TRANSCRIBE_OK;
}

std::string WhisperRecognizer::refusal(const transcribe_run_params& params) const {
    auto options = read_run_options(params, *model_);
    if (auto* reason = std::get_if<std::string>(&options)) return std::move(*reason);
    return {};
}

void WhisperRecognizer::fill_results(const Transcript& transcript, const transcribe_run_params& params,
                                     RunResults& results) const {
    const int tb = model_->special.timestamp_begin;
    results.timestamp_kind =
        params.timestamps >= TRANSCRIBE_TIMESTAMPS_SEGMENT ? TRANSCRIBE_TIMESTAMPS_SEGMENT : TRANSCRIBE_TIMESTAMPS_NONE;
    for (const Segment& segment : transcript.segments) {
        std::string text;
        for (const DecodedToken& decoded : segment.tokens) {
            if (decoded.id < tb) text += tokenizer_.bytes(decoded.id);
        }
        if (!has_words(text)) continue;
        transcribe_segment record;
        init_record(&record);
        record.t0_ms = segment.t0_ms;
        record.t1_ms = segment.t1_ms;
        record.confidence = std::exp(segment.avg_log_probability);
        record.no_speech_probability = segment.no_speech_probability;
        record.first_token = static_cast<int32_t>(results.tokens.size());
        record.n_tokens = static_cast<int32_t>(segment.tokens.size());
        for (const DecodedToken& decoded : segment.tokens) {
            const std::string& bytes = tokenizer_.bytes(decoded.id);
            results.raw_text += bytes;
            transcribe_token token;
            init_record(&token);
            token.id = decoded.id;
            token.probability = decoded.probability;
            token.log_probability = decoded.log_probability;
            token.t0_ms = segment.t0_ms;
            token.t1_ms = segment.t1_ms;
            token.segment = static_cast<int32_t>(results.segments.size());
            token.text = keep_text(results, bytes);
            results.tokens.push_back(token);
        }
        results.full_text += text;
        record.text = keep_text(results, std::move(text));
        results.segments.push_back(record);
    }
}

}  // namespace transcribe_impl::whisper
