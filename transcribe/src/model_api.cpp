// Loading a model file, describing it and freeing it.
#include <filesystem>
#include <system_error>

#include "api_guard.h"
#include "byte_source.h"
#include "model.h"
#include "records.h"

using namespace transcribe_impl;

namespace {

const char* const supported_tasks[] = {"transcribe"};
constexpr std::uint64_t sample_rate = 16000;

const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Paths arrive as UTF-8 on every system.
transcribe_status open_model_file(const char* utf8_path, std::unique_ptr<FileSource>& source) {
    const std::filesystem::path path(reinterpret_cast<const char8_t*>(utf8_path));
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return TRANSCRIBE_ERR_FILE_NOT_FOUND;
    source = FileSource::open(path);
    return source ? TRANSCRIBE_OK : TRANSCRIBE_ERR_FILE_READ;
}

transcribe_status build_model(ByteSource& source, const transcribe_device* device, transcribe_model** out_model) {
    auto failed = [](transcribe_status status, std::string reason) {
        remember_failure(status, std::move(reason));
        return status;
    };
    auto parsed = read_gguf(source);
    if (auto* error = std::get_if<GgufError>(&parsed)) return failed(load_status(error->fault), error->detail);
    const GgufFile& file = std::get<GgufFile>(parsed);
    auto described = describe_model(file);
    if (auto* failure = std::get_if<LoadFailure>(&described)) return failed(failure->status, failure->reason);
    auto model = std::make_unique<transcribe_model>();
    model->description = std::move(std::get<ModelDescription>(described));
    model->device = device;
    for (const std::string& tag : model->description.languages) model->language_tags.push_back(tag.c_str());
    RecognizerLoad recognizer = make_recognizer(model->description, file);
    if (recognizer.status != TRANSCRIBE_OK) return failed(recognizer.status, recognizer.detail);
    model->recognizer = std::move(recognizer.recognizer);
    *out_model = model.release();
    return TRANSCRIBE_OK;
}

}  // namespace

extern "C" {

TRANSCRIBE_API void transcribe_model_load_params_init(transcribe_model_load_params* params) { init_record(params); }

TRANSCRIBE_API transcribe_status transcribe_model_load_file(const char* path,
                                                            const transcribe_model_load_params* params,
                                                            transcribe_model** out_model) {
    return guarded([&]() -> transcribe_status {
        if (out_model == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
        *out_model = nullptr;
        if (path == nullptr || params == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
        if (!header_matches(params)) return TRANSCRIBE_ERR_ABI_MISMATCH;
        const transcribe_device* device = params->device != nullptr ? params->device : &builtin_devices().front();
        if (!is_known_device(device)) return TRANSCRIBE_ERR_INVALID_HANDLE;
        std::unique_ptr<FileSource> source;
        if (transcribe_status status = open_model_file(path, source); status != TRANSCRIBE_OK) return status;
        return build_model(*source, device, out_model);
    });
}

TRANSCRIBE_API void transcribe_model_free(transcribe_model* model) { delete model; }

TRANSCRIBE_API const char* transcribe_model_arch_string(const transcribe_model* model) {
    return model != nullptr ? text_or_null(model->description.architecture) : nullptr;
}

TRANSCRIBE_API const char* transcribe_model_variant_string(const transcribe_model* model) {
    return model != nullptr ? text_or_null(model->description.variant) : nullptr;
}

TRANSCRIBE_API const char* transcribe_model_backend(const transcribe_model* model) {
    return model != nullptr ? model->device->kind.c_str() : nullptr;
}

TRANSCRIBE_API const transcribe_device* transcribe_model_device(const transcribe_model* model) {
    return model != nullptr ? model->device : nullptr;
}

TRANSCRIBE_API void transcribe_capabilities_init(transcribe_capabilities* caps) { init_record(caps); }

TRANSCRIBE_API transcribe_status transcribe_model_get_capabilities(const transcribe_model* model,
                                                                   transcribe_capabilities* caps) {
    return guarded([&]() -> transcribe_status {
        if (model == nullptr) return TRANSCRIBE_ERR_INVALID_HANDLE;
        if (caps == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
        if (!header_matches(caps)) return TRANSCRIBE_ERR_ABI_MISMATCH;
        caps->max_input_seconds = 0;
        caps->n_languages = static_cast<int32_t>(model->language_tags.size());
        caps->languages = model->language_tags.empty() ? nullptr : model->language_tags.data();
        caps->timestamps = model->recognizer ? model->recognizer->timestamp_kind() : TRANSCRIBE_TIMESTAMPS_NONE;
        caps->language_detect = model->description.language_detect;
        caps->sample_rate = sample_rate;
        caps->n_tasks = 1;
        caps->tasks = supported_tasks;
        return TRANSCRIBE_OK;
    });
}

}  // extern "C"
