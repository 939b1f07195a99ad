#pragma once
// The four pages of ui/, compiled into the executable.
#include <vector>

#include "platform/desktop_host.h"

namespace vox {

std::vector<platform::EmbeddedPage> embedded_pages();

}  // namespace vox
