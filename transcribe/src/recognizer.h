#pragma once
// The place where an architecture's speech recognition plugs in. A model
// whose architecture has no recogniser still loads, so that its information
// shows, and every run on it answers TRANSCRIBE_ERR_NOT_IMPLEMENTED.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gguf_reader.h"
#include "model_description.h"
#include "transcribe.h"

namespace transcribe_impl {

struct RunResults {
    std::string full_text;
    std::string raw_text;
    std::string detected_language;
    std::int32_t timestamp_kind = TRANSCRIBE_TIMESTAMPS_NONE;
    std::vector<transcribe_segment> segments;
    std::vector<transcribe_word> words;
    std::vector<transcribe_token> tokens;
    std::vector<transcribe_speaker_segment> speaker_segments;
    // Where the element records' texts live; a deque keeps them in place as
    // it grows.
    std::deque<std::string> element_texts;
    transcribe_timings timings{};
};

struct RunInput {
    std::span<const float> samples;  // 16 kHz mono
    const transcribe_run_params& params;
    unsigned threads;
    // Asks the caller's abort callback; a recogniser polls it between steps
    // and ends with TRANSCRIBE_ERR_ABORTED, keeping what it produced so far.
    std::function<bool()> should_abort;
};

class Recognizer {
public:
    virtual ~Recognizer() = default;
    virtual transcribe_status recognize(const RunInput& input, RunResults& results) = 0;
    // Why the run's options cannot be honoured; empty when they can.
    virtual std::string refusal(const transcribe_run_params& params) const = 0;
    // The finest timestamps its results carry (TRANSCRIBE_TIMESTAMPS_*).
    virtual std::int32_t timestamp_kind() const { return TRANSCRIBE_TIMESTAMPS_NONE; }
};

struct RecognizerLoad {
    std::unique_ptr<Recognizer> recognizer;  // none when this build cannot run the architecture
    transcribe_status status = TRANSCRIBE_OK;
    std::string detail;  // why the load failed
};

// The recogniser for the model's architecture; a model of an architecture we
// run whose tensors do not check out fails the load.
RecognizerLoad make_recognizer(const ModelDescription& model, const GgufFile& file);

}  // namespace transcribe_impl
