#pragma once
// The loop of the thread "engine": serves requests one at a time until every
// handle is gone.
#include <vector>

#include "core/engine/device_list.h"
#include "core/engine/engine_request.h"
#include "core/engine/engine_types.h"
#include "core/engine/session.h"
#include "core/util/channel.h"

namespace vox {

std::vector<DeviceInfo> to_device_info(const std::vector<DeviceDescriptor>& descriptors);

void engine_loop(Receiver<EngineRequest> requests, AbortFlag abort, AbortFlag preview_enabled);

}  // namespace vox
