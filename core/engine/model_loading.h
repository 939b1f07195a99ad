#pragma once
// Serving a Load request: device choice, model, capabilities, session, abort
// flag, warm-up, and the description of the result.
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/device_list.h"
#include "core/engine/loaded_engine.h"
#include "core/engine/session.h"
#include "core/util/result.h"

namespace vox {

// The device the setting asks for: "gpu" exactly means the first device that
// is not a processor (a processor if there is none); anything else means the
// first processor. Nothing when no device fits.
const DeviceDescriptor* choose_device(const std::vector<DeviceDescriptor>& devices, const std::string& setting);

Result<LoadedEngine> load_engine_model(const std::string& model_path, const std::string& device,
                                       std::int32_t threads, const AbortFlag& abort);

}  // namespace vox
