#pragma once
// The compute devices as the engine library describes them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/binding_error.h"
#include "transcribe.h"

namespace vox {

struct DeviceDescriptor {
    std::optional<std::size_t> index;  // absent for the device of a loaded model
    std::string name;
    std::string description;
    std::string kind;  // "cpu" for a processor
    std::optional<std::string> extra;
    std::array<std::uint8_t, 16> figures{};
    const transcribe_device* handle = nullptr;
    std::uint8_t kind_code = 0;  // 0 to 4
};

// Every device that describes itself; never fails.
std::vector<DeviceDescriptor> list_devices();

// The descriptor of one device handle, or the library's status.
BindingResult<DeviceDescriptor> describe_device(const transcribe_device* device);

}  // namespace vox
