#pragma once
// The endpoints of the audio engine, reached through the device enumerator.
// The calling thread must be in a COM apartment.
#include <windows.h>
// windows.h first: the device header depends on it.
#include <mmdeviceapi.h>

#include "core/util/result.h"
#include "platform/audio_host.h"
#include "platform/windows/com_support.h"

namespace vox::platform {

Result<ComPtr<IMMDeviceEnumerator>> device_enumerator();
Result<ComPtr<IMMDevice>> open_device(const AudioDeviceId& device);
Result<AudioDeviceId> device_id(IMMDevice& device);

}  // namespace vox::platform
