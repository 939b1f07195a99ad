/*
 * Runs the loaded model on one sample buffer and returns the trimmed text with the elapsed whole
 * milliseconds. select_language maps the user's language setting onto one of the model's own tags:
 * first an exact case-insensitive match, then a regional variant. engine_transcribe passes that
 * tag and the vocabulary to run. When the run fails, it retries once without either before it
 * reports an error.
 */
#include "core/engine/transcription_run.h"

#include <chrono>

#include "core/engine/run.h"
#include "core/util/text.h"

namespace vox {

namespace {

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A span of zero or less gives 0, so the cast to unsigned never wraps.
    return elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
}

}  // namespace

std::optional<std::string> select_language(const std::vector<std::string>& tags, const std::string& setting) {
    if (setting == "auto" || setting.empty()) return std::nullopt;
    const std::string wanted = to_lower(setting);
    for (const std::string& tag : tags) {
        if (to_lower(tag) == wanted) return tag;
    }
    // Example: setting "de" with tags {"en-US","de-DE"} finds no exact match, then returns "de-DE"
    // spelled as the model has it; the first match in list order wins.
    const std::string region_prefix = wanted + "-";
    for (const std::string& tag : tags) {
        if (to_lower(tag).starts_with(region_prefix)) return tag;
    }
    return std::nullopt;
}

Result<TranscribedText> engine_transcribe(LoadedEngine& engine, std::span<const float> samples,
                                          const std::string& language, const std::vector<std::string>& vocabulary) {
    const auto start = std::chrono::steady_clock::now();
    RunOptions options;
    options.language = select_language(engine.info.languages, language);
    options.vocabulary = vocabulary;
    auto outcome = run(engine.session, samples, options);
    // A language or term the model refuses must not cost the dictation: the
    // run is repeated once without both.
    if (!outcome.ok() && (options.language || !options.vocabulary.empty())) {
        options.language.reset();
        options.vocabulary.clear();
        outcome = run(engine.session, samples, options);
    }
    // After a retry, the error shown is the second run's.
    if (!outcome.ok()) return err("Transkription fehlgeschlagen: " + outcome.error().display());
    TranscribedText answer;
    answer.text = std::string(trim(outcome.value().full_text));
    // The time covers both runs when a retry happened.
    answer.took_ms = whole_ms_since(start);
    return answer;
}

}  // namespace vox
