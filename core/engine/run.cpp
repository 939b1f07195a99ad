/*
 * Turns RunOptions into the library's run parameters and performs one run. Every text is checked
 * for interior NULs and copied into a RunTexts that lives until the run returns, so the pointers
 * handed over stay valid. After that the optional whisper extension is filled, counts are checked
 * against the int32 range, and the library is called under the model lock. A zero status collects
 * the transcript; any other status becomes an error, and a few statuses also keep the partial
 * transcript.
 */
#include "core/engine/run.h"

#include <cstring>
#include <limits>
#include <mutex>

namespace vox {

namespace {

// The largest count the library's int32 count fields can carry.
constexpr std::size_t max_count = std::numeric_limits<std::int32_t>::max();

// NUL-terminated copies of every text the run hands to the library; they
// live until the run returns.
struct RunTexts {
    std::optional<std::string> language;
    std::optional<std::string> initial_prompt;
    std::optional<std::string> suppress_tokens;
    std::vector<std::string> vocabulary;
    // These point into the strings of vocabulary, so that vector must not change once they are
    // taken.
    std::vector<const char*> vocabulary_pointers;
    std::optional<std::string> prompt_prefix;
    std::optional<std::string> speaker_hint;
};

// An interior NUL would cut the text short at c_str, so it is an error carrying its position.
std::optional<BindingError> check_no_nul(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (const auto nul = text->find('\0'); nul != std::string::npos) return interior_nul_error(nul);
    return std::nullopt;
}

// In the order the library receives them; the first text with a NUL fails.
std::optional<BindingError> copy_texts(const RunOptions& options, RunTexts& texts) {
    // Suppress tokens exist only when whisper options are present.
    const std::optional<std::string> suppress =
        options.whisper ? options.whisper->suppress_tokens : std::optional<std::string>();
    // Nothing is copied unless every text passes, so a failure leaves texts untouched.
    for (const auto* text : {&options.language, &options.initial_prompt, &suppress}) {
        if (auto error = check_no_nul(*text)) return error;
    }
    for (const std::string& term : options.vocabulary) {
        if (auto error = check_no_nul(term)) return error;
    }
    for (const auto* text : {&options.prompt_prefix, &options.speaker_hint}) {
        if (auto error = check_no_nul(*text)) return error;
    }
    texts.language = options.language;
    texts.initial_prompt = options.initial_prompt;
    texts.suppress_tokens = suppress;
    texts.vocabulary = options.vocabulary;
    texts.prompt_prefix = options.prompt_prefix;
    texts.speaker_hint = options.speaker_hint;
    // Pointers are taken only after the whole copy, so they point at the strings that stay in
    // texts.
    for (const std::string& term : texts.vocabulary) texts.vocabulary_pointers.push_back(term.c_str());
    return std::nullopt;
}

// An absent text becomes a null pointer, which leaves the parameter unset for the library.
const char* pointer_to(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

template <class T>
void write_if(const std::optional<T>& option, T& field) {
    // An absent option keeps the value that _init wrote.
    if (option) field = *option;
}

void fill_whisper_ext(const WhisperRunExt& options, const RunTexts& texts, transcribe_whisper_run_ext& ext) {
    std::memset(&ext, 0, sizeof ext);
    transcribe_whisper_run_ext_init(&ext);
    if (texts.suppress_tokens) ext.suppress_tokens = texts.suppress_tokens->c_str();
    if (options.suppress_non_speech) {
        const std::uint8_t byte = *options.suppress_non_speech ? 1 : 0;
        // The bool is written as one byte, 0 or 1, at the field's offset rather than through the
        // field.
        std::memcpy(reinterpret_cast<std::uint8_t*>(&ext) + offsetof(transcribe_whisper_run_ext, suppress_non_speech),
                    &byte, 1);
    }
    write_if(options.beam_size, ext.beam_size);
    write_if(options.temperature, ext.temperature);
    write_if(options.temperature_increment, ext.temperature_increment);
    write_if(options.entropy_threshold, ext.entropy_threshold);
    write_if(options.logprob_threshold, ext.logprob_threshold);
    write_if(options.no_speech_threshold, ext.no_speech_threshold);
    write_if(options.best_of, ext.best_of);
    write_if(options.length_penalty, ext.length_penalty);
}

void fill_params(const RunOptions& options, const RunTexts& texts, const transcribe_whisper_run_ext* ext,
                 transcribe_run_params& params) {
    // Zeroed and then initialised, so unset fields keep library defaults.
    std::memset(&params, 0, sizeof params);
    transcribe_run_params_init(&params);
    params.task = options.task;
    params.suppress_blank = options.suppress_blank;
    params.word_timestamps = options.word_timestamps;
    params.token_timestamps = options.token_timestamps;
    params.speaker_turns = options.speaker_turns;
    params.language = pointer_to(texts.language);
    params.initial_prompt = pointer_to(texts.initial_prompt);
    params.timestamps = options.timestamps;
    // Null when no whisper options are given.
    params.whisper = ext;
    params.max_tokens = options.max_tokens;
    // An empty vocabulary passes a null pointer with count 0.
    params.vocabulary = texts.vocabulary_pointers.empty() ? nullptr : texts.vocabulary_pointers.data();
    // The cast cannot overflow because check_length ran on this size first.
    params.n_vocabulary = static_cast<std::int32_t>(texts.vocabulary_pointers.size());
    params.prompt_prefix = pointer_to(texts.prompt_prefix);
    params.speaker_hint = pointer_to(texts.speaker_hint);
}

std::optional<BindingError> check_length(std::size_t length) {
    if (length <= max_count) return std::nullopt;
    return binding_error(BindingErrorKind::invalid_argument, "length " + std::to_string(length) + " exceeds i32::MAX");
}

// Only statuses 13, 18 and 19 are treated as leaving a usable partial transcript on the session.
bool keeps_partial_results(std::int32_t status) { return status == 13 || status == 18 || status == 19; }

}  // namespace

BindingResult<std::int32_t> run_locked(Session& session, std::span<const float> samples,
                                       const transcribe_run_params& params) {
    NativeModel& model = *session.model();
    // The lock is held for the whole native call, so two runs on one model never overlap.
    std::lock_guard lock(model.lock);
    // While a stream is marked active, this returns model_busy without calling the library.
    if (model.stream_active) {
        return binding_error(BindingErrorKind::model_busy,
                             "a stream is active on this model; finish or drop it before run()");
    }
    // Any status comes back as a value, nonzero included; run checks the sample count before
    // calling this.
    return transcribe_run(session.handle(), samples.data(), static_cast<std::int32_t>(samples.size()), &params);
}

BindingResult<Transcript> run(Session& session, std::span<const float> samples, const RunOptions& options) {
    RunTexts texts;
    if (auto error = copy_texts(options, texts)) return std::move(*error);
    // Filled only when whisper options exist; otherwise only a null pointer is passed.
    transcribe_whisper_run_ext ext;
    if (options.whisper) fill_whisper_ext(*options.whisper, texts, ext);
    if (auto error = check_length(texts.vocabulary_pointers.size())) return std::move(*error);
    if (auto error = check_length(samples.size())) return std::move(*error);
    transcribe_run_params params;
    fill_params(options, texts, options.whisper ? &ext : nullptr, params);

    auto status = run_locked(session, samples, params);
    if (!status.ok()) return std::move(status.error());
    // The transcript is read after the model lock has been released.
    if (status.value() == 0) return collect_transcript(session.handle());
    BindingError error = error_from_status(status.value(), "run");
    // The error still describes the failure, and the partial transcript rides along with it.
    if (keeps_partial_results(status.value())) error.partial = collect_transcript(session.handle());
    return error;
}

}  // namespace vox
