#pragma once
// One run of the library on a session, from options to Transcript.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/binding_error.h"
#include "core/engine/session.h"
#include "core/engine/transcript.h"

namespace vox {

// Settings for one model family; each is written only when present.
struct WhisperRunExt {
    std::optional<std::string> suppress_tokens;
    std::optional<bool> suppress_non_speech;
    std::optional<std::int32_t> beam_size;
    std::optional<float> temperature;
    std::optional<float> temperature_increment;
    std::optional<float> entropy_threshold;
    std::optional<float> logprob_threshold;
    std::optional<float> no_speech_threshold;
    std::optional<std::int32_t> best_of;
    std::optional<float> length_penalty;
};

// The program sets only vocabulary and language; the rest keep these values.
struct RunOptions {
    std::vector<std::string> vocabulary;
    std::optional<std::string> language;
    std::optional<std::string> initial_prompt;
    std::optional<std::string> prompt_prefix;
    std::optional<std::string> speaker_hint;
    std::optional<WhisperRunExt> whisper;
    std::uint32_t max_tokens = 0xFFFFFFFF;
    std::uint8_t task = 0;
    std::uint8_t suppress_blank = 1;
    std::uint8_t word_timestamps = 0;
    std::uint8_t token_timestamps = 0;
    std::uint8_t speaker_turns = 0;
    std::uint8_t timestamps = 0;
};

BindingResult<Transcript> run(Session& session, std::span<const float> samples, const RunOptions& options);

// Calls the library under the model's lock; the status, or "model busy".
BindingResult<std::int32_t> run_locked(Session& session, std::span<const float> samples,
                                       const transcribe_run_params& params);

}  // namespace vox
