#include "model_description.h"

namespace transcribe_impl {

std::variant<ModelDescription, LoadFailure> describe_model(const GgufFile& file) {
    auto unsupported = [](const char* key, const char* what) {
        return LoadFailure{TRANSCRIBE_ERR_UNSUPPORTED_MODEL, std::string("metadata ") + key + " " + what};
    };
    ModelDescription model;
    const GgufValue* arch = file.find(key_architecture);
    if (arch == nullptr) return unsupported(key_architecture, "is missing");
    if (!arch->as_string() || arch->text.empty()) return unsupported(key_architecture, "is not a name");
    model.architecture = arch->text;
    if (const GgufValue* variant = file.find(key_variant)) {
        if (!variant->as_string()) return unsupported(key_variant, "is not a string");
        model.variant = variant->text;
    }
    if (const GgufValue* languages = file.find(key_languages)) {
        auto list = languages->as_string_list();
        if (!list) return unsupported(key_languages, "is not an array of strings");
        model.languages = std::move(*list);
    }
    if (const GgufValue* detect = file.find(key_language_detect)) {
        if (!detect->as_bool()) return unsupported(key_language_detect, "is not a bool");
        model.language_detect = *detect->as_bool();
    }
    return model;
}

transcribe_status load_status(GgufFault fault) {
    switch (fault) {
        case GgufFault::truncated: return TRANSCRIBE_ERR_FILE_READ;
        case GgufFault::malformed: return TRANSCRIBE_ERR_INVALID_MODEL;
        case GgufFault::unsupported_version: return TRANSCRIBE_ERR_UNSUPPORTED_MODEL;
        case GgufFault::too_large: return TRANSCRIBE_ERR_OUT_OF_MEMORY;
    }
    return TRANSCRIBE_ERR_INVALID_MODEL;
}

}  // namespace transcribe_impl
