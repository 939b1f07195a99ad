#pragma once
// The compute devices this build offers: one processor device.
#include <cstdint>
#include <string>
#include <vector>

#include "transcribe.h"

struct transcribe_device {
    std::string name;
    std::string description;
    std::string kind;
    std::int32_t kind_code = TRANSCRIBE_DEVICE_KIND_CPU;
    unsigned threads = 1;
};

namespace transcribe_impl {

const std::vector<transcribe_device>& builtin_devices();

// True for a handle this library handed out.
bool is_known_device(const transcribe_device* device);

}  // namespace transcribe_impl
