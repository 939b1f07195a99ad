/*
 * Turns the library's numeric statuses into BindingError values: kind_of_status chooses the kind,
 * status_message builds the text, and display puts a fixed lead-in in front. check_load_status
 * adds a hint for one load failure.
 */
#include "core/engine/binding_error.h"

#include <array>
#include "core/engine/native_text.h"

#include "transcribe.h"

namespace vox {

namespace {

// Indexed by the numeric value of BindingErrorKind, so the order must match the enum entry for
// entry. The last, empty entry belongs to other.
constexpr std::array<const char*, 18> lead_ins = {
    "invalid argument: ",
    "not implemented by this model: ",
    "model file not found: ",
    "model load failed: ",
    "out of memory: ",
    "backend error: ",
    "unsupported request: ",
    "ABI struct-size mismatch: ",
    "input too long: ",
    "operation aborted: ",
    "output truncated before end-of-stream: ",
    "output began repeating before end-of-stream: ",
    "unsupported role: ",
    "input too short: ",
    "native library version mismatch: ",
    "string contains an interior NUL byte: ",
    "model busy: ",
    "",
};

BindingErrorKind kind_of_status(std::int32_t status) {
    using K = BindingErrorKind;
    // Several statuses share a kind, and any status not listed becomes other. No status here
    // yields version_mismatch, interior_nul or model_busy.
    switch (status) {
        case 1:
        case 9: return K::invalid_argument;
        case 2: return K::not_implemented;
        case 3: return K::model_file_not_found;
        case 4:
        case 5:
        case 6: return K::model_load_failed;
        case 7: return K::out_of_memory;
        case 8: return K::backend_error;
        case 10:
        case 11:
        case 12:
        case 15:
        case 16: return K::unsupported_request;
        case 13: return K::aborted;
        case 14: return K::abi_mismatch;
        case 17: return K::input_too_long;
        case 18: return K::output_truncated;
        case 19: return K::output_repeating;
        case 20: return K::unsupported_role;
        case 21: return K::input_too_short;
        default: return K::other;
    }
}

std::string status_message(std::int32_t status, std::string_view context) {
    // The result reads "context: text (status N)", or just "text (status N)" without a context.
    std::string message = status_text(status) + " (status " + std::to_string(status) + ")";
    if (context.empty()) return message;
    return std::string(context) + ": " + message;
}

}  // namespace

std::string BindingError::display() const {
    const char* lead_in = lead_ins[static_cast<std::size_t>(kind)];
    if (kind == BindingErrorKind::interior_nul) {
        // For interior_nul the message is built from nul_position, and the message field is
        // ignored.
        return lead_in + ("nul byte found in provided data at position: " + std::to_string(nul_position));
    }
    return lead_in + message;
}

BindingError binding_error(BindingErrorKind kind, std::string message) {
    BindingError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
}

BindingError interior_nul_error(std::size_t position) {
    BindingError error;
    error.kind = BindingErrorKind::interior_nul;
    error.nul_position = position;
    return error;
}

std::string status_text(std::int32_t status) {
    const char* text = transcribe_status_string(status);
    // Without library text, the bare number is used; otherwise the text is converted leniently to
    // UTF-8.
    if (text == nullptr) return "status " + std::to_string(status);
    return lossy_utf8(text);
}

BindingError error_from_status(std::int32_t status, std::string_view context) {
    return binding_error(kind_of_status(status), status_message(status, context));
}

std::optional<BindingError> check_load_status(std::int32_t status, std::string_view context) {
    if (status == 0) return std::nullopt;
    // Status 8, which kind_of_status maps to backend_error, gets a hint on loading backends only
    // when the library also reports no devices.
    if (status == 8 && transcribe_device_count() < 1) {
        return binding_error(
            BindingErrorKind::backend_error,
            status_message(status, context) +
                "; dynamic-backends builds require backend modules to be loaded before model load. Call "
                "transcribe_cpp::init_backends_default() when modules are bundled next to libtranscribe, or "
                "init_backends(dir) for a custom provider directory.");
    }
    return error_from_status(status, context);
}

}  // namespace vox
