/*
 * Wraps three endpoint lookups in Result. A new enumerator is created on each call, and device ids
 * are converted between UTF-8 and the endpoint's wide id.
 */
#include "platform/windows/wasapi_device.h"

#include "platform/windows/wide_text.h"

namespace vox::platform {

Result<ComPtr<IMMDeviceEnumerator>> device_enumerator() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    const HRESULT created = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                             __uuidof(IMMDeviceEnumerator), enumerator.put_void());
    if (FAILED(created)) return err(hresult_text(created));
    return enumerator;
}

Result<ComPtr<IMMDevice>> open_device(const AudioDeviceId& device) {
    auto enumerator = device_enumerator();
    if (!enumerator) return err(enumerator.error());
    ComPtr<IMMDevice> opened;
    // The temporary wide string lives until the end of the full expression, which is long enough
    // for GetDevice.
    const HRESULT got = (*enumerator)->GetDevice(wide_from_utf8(device).c_str(), opened.put());
    if (FAILED(got)) return err(hresult_text(got));
    return opened;
}

Result<AudioDeviceId> device_id(IMMDevice& device) {
    wchar_t* id = nullptr;
    const HRESULT got = device.GetId(&id);
    if (FAILED(got)) return err(hresult_text(got));
    AudioDeviceId text = utf8_from_wide(id);
    // GetId allocates the string with the COM task allocator. It is freed after the UTF-8 copy is
    // made.
    CoTaskMemFree(id);
    return text;
}

}  // namespace vox::platform
