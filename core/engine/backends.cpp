/*
 * Asks the library to load its default compute backends and turns a nonzero status into a
 * BindingError labelled "init_backends_default".
 */
#include "core/engine/backends.h"

#include "transcribe.h"

namespace vox {

std::optional<BindingError> init_backends_default() {
    const std::int32_t status = transcribe_init_backends_default();
    if (status == 0) return std::nullopt;
    return error_from_status(status, "init_backends_default");
}

}  // namespace vox
