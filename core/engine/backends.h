#pragma once
// Loading the engine library's compute backends, once per engine thread.
#include <optional>

#include "core/engine/binding_error.h"

namespace vox {

std::optional<BindingError> init_backends_default();

}  // namespace vox
