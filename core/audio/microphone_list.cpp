#include "core/audio/microphone_list.h"

#include <algorithm>

#include "platform/audio_host.h"
#include "platform/service.h"

namespace vox {

std::vector<std::string> list_microphones() {
    auto& host = platform::service<platform::AudioHost>();
    auto devices = host.input_devices();
    if (!devices) return {};
    std::vector<std::string> names;
    for (const auto& device : *devices) {
        if (auto name = host.device_name(device)) names.push_back(std::move(*name));
    }
    std::stable_sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace vox
