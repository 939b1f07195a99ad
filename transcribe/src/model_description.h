#pragma once
// What the library needs to know about a model, taken from its GGUF metadata.
// The keys are documented in docs/engine.md.
#include <string>
#include <variant>
#include <vector>

#include "gguf_reader.h"
#include "transcribe.h"

namespace transcribe_impl {

inline constexpr const char* key_architecture = "general.architecture";
inline constexpr const char* key_variant = "transcribe.variant";
inline constexpr const char* key_languages = "transcribe.languages";
inline constexpr const char* key_language_detect = "transcribe.language_detect";

struct ModelDescription {
    std::string architecture;
    std::string variant;  // empty when the file names none
    std::vector<std::string> languages;
    bool language_detect = false;
};

// A model load that failed: its status and the reason, for the status text.
struct LoadFailure {
    transcribe_status status = TRANSCRIBE_ERR_UNSUPPORTED_MODEL;
    std::string reason;
};

// The description, or why there is none.
std::variant<ModelDescription, LoadFailure> describe_model(const GgufFile& file);

// The load status for a container the reader refused.
transcribe_status load_status(GgufFault fault);

}  // namespace transcribe_impl
