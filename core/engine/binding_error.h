#pragma once
// Every failure of the engine binding: a kind with a fixed English lead-in,
// a message, and for the kinds that end a run early what the run produced.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/engine/transcript.h"

namespace vox {

enum class BindingErrorKind : std::uint8_t {
    invalid_argument,
    not_implemented,
    model_file_not_found,
    model_load_failed,
    out_of_memory,
    backend_error,
    unsupported_request,
    abi_mismatch,
    input_too_long,
    aborted,
    output_truncated,
    output_repeating,
    unsupported_role,
    input_too_short,
    version_mismatch,
    interior_nul,
    model_busy,
    other,
};

struct BindingError {
    BindingErrorKind kind = BindingErrorKind::other;
    std::string message;
    // Only for aborted, output_truncated and output_repeating, and only when a
    // run produced it.
    std::optional<Transcript> partial;
    // Only for interior_nul: where the first NUL character sits.
    std::size_t nul_position = 0;

    std::string display() const;
};

BindingError binding_error(BindingErrorKind kind, std::string message);
BindingError interior_nul_error(std::size_t position);

// The library's text for a status; "status {}" when it has none.
std::string status_text(std::int32_t status);
BindingError error_from_status(std::int32_t status, std::string_view context);
// Nothing for status 0.
std::optional<BindingError> check_load_status(std::int32_t status, std::string_view context);

// A value or a BindingError.
template <class T>
class [[nodiscard]] BindingResult {
public:
    BindingResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    BindingResult(BindingError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    BindingError& error() { return std::get<1>(v_); }
    const BindingError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, BindingError> v_;
};

}  // namespace vox
