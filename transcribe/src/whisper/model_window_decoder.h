#pragma once
// Decodes one window with the model: encodes its audio, then picks tokens
// one by one under the filtering rules, by beam search or greedily first and
// with rising temperature while the result looks like a loop or like
// guesswork.
#include <functional>
#include <random>
#include <vector>

#include "whisper/decoder.h"
#include "whisper/encoder.h"
#include "whisper/run_options.h"
#include "whisper/speech_presence.h"
#include "whisper/token_filter.h"
#include "whisper/tokenizer.h"
#include "whisper/transcription.h"

namespace transcribe_impl::whisper {

inline constexpr std::size_t samples_per_frame = 160;

struct MelInput {
    const float* values = nullptr;  // n_mels rows of n_frames
    int n_frames = 0;
    std::span<const float> samples;  // the audio they were computed from
};

struct DecodingSetup {
    int language_token = -1;  // -1: detect it first
    DecodingOptions options;
};

class ModelWindowDecoder final : public WindowDecoder {
public:
    ModelWindowDecoder(const Model& model, const Tokenizer& tokenizer, const TokenFilter& filter, Encoder& encoder,
                       Decoder& decoder, ThreadPool& pool, MelInput mel, const DecodingSetup& setup,
                       std::function<bool()> should_abort);

    // The most probable language token for the first window; -1 when
    // aborted.
    int detect_language();
    void set_language(int token) { language_token_ = token; }

    WindowResult decode(const WindowRequest& request) override;
    bool sounds_alike(int a_begin, int a_end, int b_begin, int b_end) const override;

private:
    // A decoded window with the score that ranks it among others.
    struct Scored {
        WindowResult result;
        double score = 0;
    };

    bool encode(int seek);
    std::span<const float> window_samples(int seek, int frames) const;
    float* start_window(std::span<const int> prompt, int sequences, int tokens, WindowResult& result);
    int wide_beams() const;
    // The unheated beam's text, or the wider beam's where the first was
    // unsure and the wider one finds a likelier text.
    WindowResult likelier_if_unsure(const WindowRequest& request, WindowResult result);
    WindowResult decode_at(const WindowRequest& request, float temperature, int beams);
    Scored sample(const WindowRequest& request, float temperature);
    Scored beam_search(const WindowRequest& request, int beams);
    double score(double sum_log_probability, std::size_t length) const;
    int loop_to_cut(const std::vector<int>& ids, const WindowRequest& request) const;
    void close_cut_segment(const WindowRequest& request, WindowResult& result);
    double loop_measure(const WindowResult& result, const WindowRequest& request) const;
    bool holds_no_speech(WindowResult& result);
    int choose(const float* logits, float temperature, float* log_probs);
    std::string text_of(const std::vector<DecodedToken>& tokens) const;

    const Model& model_;
    const Tokenizer& tokenizer_;
    const TokenFilter& filter_;
    Encoder& encoder_;
    Decoder& decoder_;
    ThreadPool& pool_;
    MelInput mel_;
    DecodingOptions options_;
    std::function<bool()> should_abort_;
    int language_token_;
    int encoded_seek_ = -1;
    Voicing voicing_;  // of the window being decoded
    std::mt19937 random_{20240611u};
    std::vector<int> init_, sampled_;
    std::vector<float> filtered_, log_probs_, sot_logits_, probs_;
};

}  // namespace transcribe_impl::whisper
