#include "devices.h"

#include <algorithm>
#include <thread>

#include "api_guard.h"
#include "records.h"

namespace transcribe_impl {

namespace {

transcribe_device processor_device() {
    transcribe_device cpu;
    cpu.threads = std::max(1u, std::thread::hardware_concurrency());
    cpu.name = "CPU";
    cpu.description = "CPU (" + std::to_string(cpu.threads) + (cpu.threads == 1 ? " thread)" : " threads)");
    cpu.kind = "cpu";
    return cpu;
}

}  // namespace

const std::vector<transcribe_device>& builtin_devices() {
    static const std::vector<transcribe_device> devices = {processor_device()};
    return devices;
}

bool is_known_device(const transcribe_device* device) {
    for (const transcribe_device& known : builtin_devices()) {
        if (&known == device) return true;
    }
    return false;
}

}  // namespace transcribe_impl

using namespace transcribe_impl;

extern "C" {

// The device list is built at first use, which needs memory: without it
// there are no devices.
TRANSCRIBE_API int32_t transcribe_device_count(void) {
    try {
        return static_cast<int32_t>(builtin_devices().size());
    } catch (...) {
        return 0;
    }
}

TRANSCRIBE_API const transcribe_device* transcribe_device_get(int32_t index) {
    try {
        const auto& devices = builtin_devices();
        if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return nullptr;
        return &devices[static_cast<std::size_t>(index)];
    } catch (...) {
        return nullptr;
    }
}

TRANSCRIBE_API void transcribe_device_info_init(transcribe_device_info* info) { init_record(info); }

TRANSCRIBE_API transcribe_status transcribe_device_get_info(const transcribe_device* device,
                                                            transcribe_device_info* info) {
    return guarded([&]() -> transcribe_status {
        if (!is_known_device(device)) return TRANSCRIBE_ERR_INVALID_HANDLE;
        if (info == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
        if (!header_matches(info)) return TRANSCRIBE_ERR_ABI_MISMATCH;
        info->name = device->name.c_str();
        info->description = device->description.c_str();
        info->kind = device->kind.c_str();
        info->extra = nullptr;
        info->memory_total = 0;
        info->memory_free = 0;
        info->kind_code = device->kind_code;
        return TRANSCRIBE_OK;
    });
}

}  // extern "C"
