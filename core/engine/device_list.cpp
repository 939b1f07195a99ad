/*
 * Builds DeviceDescriptor values from the library's device info records. describe_device fills one
 * descriptor from a handle, and list_devices walks the device indices, skipping devices that
 * cannot be described.
 */
#include "core/engine/device_list.h"

#include <cstddef>
#include <cstring>

#include "core/engine/native_text.h"

namespace vox {

namespace {

// Codes 0 to 3 pass through; anything else becomes 4.
std::uint8_t kind_code_of(std::int32_t code) { return code >= 0 && code <= 3 ? static_cast<std::uint8_t>(code) : 4; }

}  // namespace

BindingResult<DeviceDescriptor> describe_device(const transcribe_device* device) {
    transcribe_device_info info;
    // The record is zeroed before the library's own init call fills it in.
    std::memset(&info, 0, sizeof info);
    transcribe_device_info_init(&info);
    if (const std::int32_t status = transcribe_device_get_info(device, &info); status != 0) {
        return error_from_status(status, "device_get_info");
    }
    DeviceDescriptor descriptor;
    descriptor.name = text_from_native(info.name);
    descriptor.description = text_from_native(info.description);
    descriptor.kind = text_from_native(info.kind);
    descriptor.extra = optional_text_from_native(info.extra);
    // Copies the 16 bytes that start at memory_total verbatim into figures, without interpreting
    // them.
    std::memcpy(descriptor.figures.data(),
                reinterpret_cast<const std::uint8_t*>(&info) + offsetof(transcribe_device_info, memory_total),
                descriptor.figures.size());
    descriptor.handle = device;
    descriptor.kind_code = kind_code_of(info.kind_code);
    return descriptor;
}

std::vector<DeviceDescriptor> list_devices() {
    std::vector<DeviceDescriptor> devices;
    const std::int32_t count = transcribe_device_count();
    for (std::int32_t i = 0; i < count; ++i) {
        const transcribe_device* device = transcribe_device_get(i);
        // Missing handles and failed descriptions are skipped rather than reported, so the list
        // may have gaps in its indices.
        if (device == nullptr) continue;
        auto descriptor = describe_device(device);
        if (!descriptor.ok()) continue;
        // The index is set only here, so descriptors built directly by describe_device have none.
        descriptor.value().index = static_cast<std::size_t>(i);
        devices.push_back(std::move(descriptor.value()));
    }
    return devices;
}

}  // namespace vox
