#include "core/store/autostart.h"

#include "core/store/data_dir.h"
#include "platform/autostart_store.h"
#include "platform/service.h"

namespace vox {

namespace {
constexpr const char* kEntryName = "Voxtrellis";
}

Result<void> set_autostart(bool on) {
    // A probe run must not change what the normal program starts with.
    if (probe_mode()) return {};
    auto& store = platform::service<platform::AutostartStore>();
    return on ? store.add_entry(kEntryName, {"--hidden"}) : store.remove_entry(kEntryName);
}

}  // namespace vox
