#include "model_description.h"

namespace transcribe_impl {

std::variant<ModelDescription, transcribe_status> describe_model(const GgufFile& file) {
    ModelDescription model;
    const GgufValue* arch = file.find(key_architecture);
    if (arch == nullptr || !arch->as_string() || arch->text.empty()) return TRANSCRIBE_ERR_UNSUPPORTED_MODEL;
    model.architecture = arch->text;
    if (const GgufValue* variant = file.find(key_variant)) {
        if (!variant->as_string()) return TRANSCRIBE_ERR_UNSUPPORTED_MODEL;
        model.variant = variant->text;
    }
    if (const GgufValue* languages = file.find(key_languages)) {
        auto list = languages->as_string_list();
        if (!list) return TRANSCRIBE_ERR_UNSUPPORTED_MODEL;
        model.languages = std::move(*list);
    }
    if (const GgufValue* detect = file.find(key_language_detect)) {
        if (!detect->as_bool()) return TRANSCRIBE_ERR_UNSUPPORTED_MODEL;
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
