/*
 * Wraps the library's model calls. load_model checks the library version and the path, fills
 * zeroed and initialised load parameters, and wraps the new handle in a shared NativeModel. That
 * object frees the handle when its last reference goes. The query functions read library strings
 * through text_from_native. model_capabilities copies the native record into Capabilities, turning
 * list pointers into vectors, clamping the timestamp mode, and reading the bool as a raw byte.
 */
#include "core/engine/model.h"

#include <cstddef>
#include <cstring>

#include "core/engine/native_text.h"
#include "core/engine/native_version.h"

namespace vox {

namespace {

std::vector<std::string> text_list(const char* const* texts, std::int32_t count) {
    std::vector<std::string> list;
    // A null array or a count below 1 gives an empty list; null entries inside the list become
    // empty strings.
    if (texts == nullptr || count < 1) return list;
    for (std::int32_t i = 0; i < count; ++i) list.push_back(text_from_native(texts[i]));
    return list;
}

// A bool field is read as its byte: the library may write any value there.
template <class Record>
std::uint8_t byte_at(const Record& record, std::size_t offset) {
    // Any nonzero byte then counts as true where it is compared with 0.
    return reinterpret_cast<const std::uint8_t*>(&record)[offset];
}

// Values outside 0 to 4 become 0, so 7 gives 0 and 3 gives 3.
std::uint8_t timestamps_of(std::int32_t value) { return value >= 0 && value <= 4 ? static_cast<std::uint8_t>(value) : 0; }

}  // namespace

BindingResult<Model> load_model(const std::string& path, const ModelLoadParams& params) {
    // The check is cached, so with a mismatched library every load fails with the same text.
    if (const auto& mismatch = check_native_version()) {
        return binding_error(BindingErrorKind::version_mismatch, *mismatch);
    }
    if (!is_valid_utf8(path)) return binding_error(BindingErrorKind::invalid_argument, "non-UTF-8 path: " + lossy_utf8(path));
    // An interior NUL would cut the path short at c_str, so it is rejected with its position.
    if (const auto nul = path.find('\0'); nul != std::string::npos) return interior_nul_error(nul);

    transcribe_model_load_params native;
    // Zeroing first and then calling _init gives every field the library's default before the few
    // fields set here.
    std::memset(&native, 0, sizeof native);
    transcribe_model_load_params_init(&native);
    native.flags = 0;
    native.device = params.device;
    native.map_weights = 0;
    transcribe_model* handle = nullptr;
    const std::int32_t status = transcribe_model_load_file(path.c_str(), &native, &handle);
    // On a failing status the handle is not wrapped, so nothing frees it here.
    if (auto error = check_load_status(status, "load " + path)) return std::move(*error);
    return std::make_shared<NativeModel>(handle);
}

std::string model_arch(const Model& model) { return text_from_native(transcribe_model_arch_string(model->handle)); }

std::string model_variant(const Model& model) {
    return text_from_native(transcribe_model_variant_string(model->handle));
}

std::string model_backend(const Model& model) { return text_from_native(transcribe_model_backend(model->handle)); }

BindingResult<Capabilities> model_capabilities(const Model& model) {
    transcribe_capabilities native;
    std::memset(&native, 0, sizeof native);
    transcribe_capabilities_init(&native);
    // A nonzero status becomes an error labelled "capabilities".
    if (const std::int32_t status = transcribe_model_get_capabilities(model->handle, &native); status != 0) {
        return error_from_status(status, "capabilities");
    }
    Capabilities caps;
    caps.max_input_seconds = native.max_input_seconds;
    caps.languages = text_list(native.languages, native.n_languages);
    caps.timestamps = timestamps_of(native.timestamps);
    caps.language_detect = byte_at(native, offsetof(transcribe_capabilities, language_detect)) != 0;
    caps.sample_rate = native.sample_rate;
    caps.tasks = text_list(native.tasks, native.n_tasks);
    return caps;
}

BindingResult<DeviceDescriptor> model_device_info(const Model& model) {
    const transcribe_device* device = transcribe_model_device(model->handle);
    // A model with no resolved device gives a backend_error rather than a descriptor.
    if (device == nullptr) return binding_error(BindingErrorKind::backend_error, "model has no resolved device");
    return describe_device(device);
}

}  // namespace vox
