#pragma once
// The recogniser for models of the "whisper" architecture: log-mel front
// end, encoder and decoder, window after window, into the run's results.
// Runs on one model take turns; the thread pool stays from run to run, the
// buffers of the windows are given back at the end of each run.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "recognizer.h"
#include "whisper/decoder.h"
#include "whisper/encoder.h"
#include "whisper/log_mel.h"
#include "whisper/model_layout.h"
#include "whisper/model_window_decoder.h"
#include "whisper/tokenizer.h"
#include "whisper/transcription.h"

namespace transcribe_impl::whisper {

class WhisperRecognizer final : public Recognizer {
public:
    explicit WhisperRecognizer(std::unique_ptr<Model> model);
    transcribe_status recognize(const RunInput& input, RunResults& results) override;
    std::string refusal(const transcribe_run_params& params) const override;
    std::int32_t timestamp_kind() const override { return TRANSCRIBE_TIMESTAMPS_SEGMENT; }

private:
    ThreadPool& pool_for(unsigned threads);
    std::span<const float> prepare_audio(std::span<const float> samples);
    int language_token(const char* tag) const;
    std::optional<std::vector<int>> vocabulary_prompt(const RunInput& input) const;
    void fill_results(const Transcript& transcript, const transcribe_run_params& params, RunResults& results) const;

    std::unique_ptr<Model> model_;
    Tokenizer tokenizer_;
    std::vector<int> blank_tokens_;
    std::mutex mutex_;
    std::unique_ptr<ThreadPool> pool_;
    unsigned pool_threads_ = 0;
    Encoder encoder_;
    Decoder decoder_;
    std::vector<float> padded_;
};

}  // namespace transcribe_impl::whisper
