#include "whisper/whisper_recognizer.h"

#include <algorithm>
#include <cmath>

#include "records.h"
#include "whisper/log_mel.h"
#include "whisper/model_window_decoder.h"
#include "whisper/token_filter.h"

namespace transcribe_impl::whisper {

namespace {

constexpr int samples_per_frame = 160;

const char* keep_text(RunResults& results, std::string text) {
    results.element_texts.push_back(std::move(text));
    return results.element_texts.back().c_str();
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

// The terms as one line of text, the way earlier speech would have
// mentioned them, so the decoder spells the names as listed.
std::vector<int> WhisperRecognizer::vocabulary_prompt(const transcribe_run_params& params) const {
    std::string text;
    for (int32_t i = 0; i < params.n_vocabulary; ++i) {
        text += i == 0 ? " " : ", ";
        text += params.vocabulary[i];
    }
    return tokenizer_.encode(text);
}

transcribe_status WhisperRecognizer::recognize(const RunInput& input, RunResults& results) {
    std::lock_guard lock(mutex_);
    const HyperParameters& h = model_->hparams;
    ThreadPool& pool = pool_for(input.threads);
    const int window_frames = 2 * h.n_audio_ctx;
    // Zeros after the audio give every window, the last one too, its full
    // length of frames.
    padded_.assign(input.samples.begin(), input.samples.end());
    padded_.resize(input.samples.size() + static_cast<std::size_t>(window_frames) * samples_per_frame, 0.0f);
    const LogMel mel = log_mel_spectrogram(padded_, h.n_mels, pool);

    DecodingSetup setup;
    setup.language_token = language_token(input.params.language);
    setup.trim_audio = trim_audio_;
    const TokenFilter filter(*model_, blank_tokens_, input.params.suppress_blank != 0);
    ModelWindowDecoder window_decoder(*model_, tokenizer_, filter, encoder_, decoder_, pool, {mel.values.data(),
                                      mel.n_frames}, setup, input.should_abort);

    TranscriptionSetup transcription;
    transcription.content_frames = static_cast<int>(input.samples.size() / samples_per_frame);
    transcription.window_frames = window_frames;
    const std::vector<int> prompt = vocabulary_prompt(input.params);
    transcription.vocabulary_prompt = prompt;
    transcription.max_prompt = h.n_text_ctx / 2 - 1;
    transcription.max_tokens = input.params.max_tokens;
    if (transcription.content_frames == 0) return TRANSCRIBE_OK;

    if (setup.language_token < 0) {
        const int detected = window_decoder.detect_language(std::min(window_frames, transcription.content_frames));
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

void WhisperRecognizer::fill_results(const Transcript& transcript, const transcribe_run_params& params,
                                     RunResults& results) const {
    const int tb = model_->special.timestamp_begin;
    results.timestamp_kind =
        params.timestamps >= TRANSCRIBE_TIMESTAMPS_SEGMENT ? TRANSCRIBE_TIMESTAMPS_SEGMENT : TRANSCRIBE_TIMESTAMPS_NONE;
    for (const Segment& segment : transcript.segments) {
        std::string text;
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
            if (decoded.id < tb) text += bytes;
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
