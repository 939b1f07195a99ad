#pragma once
// The run's decoding options: the defaults, which the run options record of
// models of this family starts with, and the values a caller sets there.
// Every field the decoding has a knob for is honoured; a value it cannot
// honour refuses the run, with the reason.
#include <string>
#include <variant>
#include <vector>

#include "transcribe.h"
#include "whisper/model_layout.h"
#include "whisper/transcription.h"

namespace transcribe_impl::whisper {

// Limits on what one window may cost: each candidate of a beam holds its own
// key/value cache (11 MB for base), each draw of best_of decodes the window
// once more, and each temperature once more again.
inline constexpr int max_beam_size = 16;
inline constexpr int max_best_of = 16;
inline constexpr int max_temperatures = 11;

struct DecodingOptions {
    Thresholds thresholds;
    // Candidates the first, unheated decoding of a window keeps at each step
    // (1: greedy).
    int beam_size = 8;
    // Draws at each temperature above 0; the likeliest is kept.
    int best_of = 1;
    // The first decoding's temperature, then each retry's, for a window whose
    // text fails the thresholds.
    std::vector<float> temperatures = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    // How candidates of different lengths compare: below 0 by their
    // log-probability per token, otherwise divided by ((5 + length) / 6) to
    // this power.
    float length_penalty = -1.0f;
    // Text tokens that are never produced: by default the model's list of
    // marks and symbols that are not speech.
    std::vector<int> suppressed;
};

// The defaults into a record of run options.
void default_run_options(transcribe_whisper_run_ext& ext);

// The options of a run on `model`: the defaults, or those of the run's
// record; the reason when the record holds a value they cannot honour.
std::variant<DecodingOptions, std::string> read_run_options(const transcribe_run_params& params, const Model& model);

}  // namespace transcribe_impl::whisper
