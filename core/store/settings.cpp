#include "core/store/settings.h"

namespace vox {

Settings default_settings() { return Settings{}; }

Settings clone_settings(const Settings& settings) { return settings; }

}  // namespace vox
