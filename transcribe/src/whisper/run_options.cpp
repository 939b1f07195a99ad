#include "whisper/run_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace transcribe_impl::whisper {

namespace {

constexpr float default_temperature_increment = 0.2f;
// Retries stop at this temperature: the hottest draw is already close to
// a random choice among the likely tokens.
constexpr float hottest = 1.0f;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string out_of_range(const char* field, double value, const std::string& allowed) {
    return std::string(field) + " " + number(value) + " is not " + allowed;
}

// "-1" stands for the model's own list, as is usual for this option.
std::variant<std::vector<int>, std::string> token_list(const char* text, const Model& model) {
    std::vector<int> ids;
    const std::string_view all(text);
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t comma = std::min(all.find(',', at), all.size());
        std::string_view item = all.substr(at, comma - at);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        at = comma + 1;
        if (item.empty()) continue;
        long long id = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), id);
        if (error != std::errc() || end != item.data() + item.size()) {
            return "suppress_tokens \"" + std::string(item) + "\" is not a token id";
        }
        if (id == -1) {
            ids.insert(ids.end(), model.vocabulary.suppress.begin(), model.vocabulary.suppress.end());
        } else if (id < 0 || id >= model.special.eot) {
            return "suppress_tokens " + std::string(item) + " is not a text token (0 to " +
                   std::to_string(model.special.eot - 1) + ")";
        } else {
            ids.push_back(static_cast<int>(id));
        }
    }
    return ids;
}

}  // namespace

void default_run_options(transcribe_whisper_run_ext& ext) {
    const DecodingOptions defaults;
    ext.suppress_tokens = nullptr;
    ext.suppress_non_speech = true;
    ext.beam_size = defaults.beam_size;
    ext.temperature = defaults.temperatures.front();
    ext.temperature_increment = default_temperature_increment;
    ext.entropy_threshold = static_cast<float>(defaults.thresholds.compression_ratio);
    ext.logprob_threshold = defaults.thresholds.log_probability;
    ext.no_speech_threshold = defaults.thresholds.no_speech;
    ext.best_of = defaults.best_of;
    ext.length_penalty = defaults.length_penalty;
}

std::variant<DecodingOptions, std::string> read_run_options(const transcribe_run_params& params, const Model& model) {
    DecodingOptions options;
    options.suppressed = model.vocabulary.suppress;
    const transcribe_whisper_run_ext* ext = params.whisper;
    if (ext == nullptr) return options;

    if (ext->beam_size < 1 || ext->beam_size > max_beam_size) {
        return out_of_range("beam_size", ext->beam_size, "1 to " + std::to_string(max_beam_size));
    }
    if (ext->best_of < 1 || ext->best_of > max_best_of) {
        return out_of_range("best_of", ext->best_of, "1 to " + std::to_string(max_best_of));
    }
    if (!(ext->temperature >= 0.0f) || !std::isfinite(ext->temperature)) {
        return out_of_range("temperature", ext->temperature, "a number from 0 up");
    }
    if (!(ext->temperature_increment >= 0.0f) || !std::isfinite(ext->temperature_increment)) {
        return out_of_range("temperature_increment", ext->temperature_increment, "a number from 0 up");
    }
    for (const auto& [field, value] : {std::pair{"entropy_threshold", ext->entropy_threshold},
                                       {"logprob_threshold", ext->logprob_threshold},
                                       {"no_speech_threshold", ext->no_speech_threshold},
                                       {"length_penalty", ext->length_penalty}}) {
        if (std::isnan(value)) return std::string(field) + " is not a number";
    }
    if (std::isinf(ext->length_penalty)) return out_of_range("length_penalty", ext->length_penalty, "finite");

    // The temperatures from the first up to the hottest, as many as the
    // increment gives (only the first when it is 0).
    options.temperatures = {ext->temperature};
    if (ext->temperature_increment > 0.0f) {
        for (int k = 1;; ++k) {
            const double t = ext->temperature + k * static_cast<double>(ext->temperature_increment);
            if (t > hottest + 1e-6) break;
            if (k >= max_temperatures) {
                return out_of_range(
                    "temperature_increment", ext->temperature_increment,
                    "large enough for at most " + std::to_string(max_temperatures) + " temperatures up to 1");
            }
            options.temperatures.push_back(static_cast<float>(t));
        }
    }
    options.beam_size = ext->beam_size;
    options.best_of = ext->best_of;
    options.thresholds.compression_ratio = ext->entropy_threshold;
    options.thresholds.log_probability = ext->logprob_threshold;
    options.thresholds.no_speech = ext->no_speech_threshold;
    options.length_penalty = ext->length_penalty;
    if (!ext->suppress_non_speech) options.suppressed.clear();
    if (ext->suppress_tokens != nullptr) {
        auto extra = token_list(ext->suppress_tokens, model);
        if (auto* reason = std::get_if<std::string>(&extra)) return *reason;
        const auto& ids = std::get<std::vector<int>>(extra);
        options.suppressed.insert(options.suppressed.end(), ids.begin(), ids.end());
    }
    return options;
}

}  // namespace transcribe_impl::whisper
