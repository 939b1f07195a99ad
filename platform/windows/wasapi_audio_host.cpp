/*
 * Implements the audio host over WASAPI. Each query joins the calling thread to a COM apartment,
 * reaches the endpoint through device_enumerator or open_device, and turns HRESULT failures into
 * error results with hresult_text. Device ids are endpoint id strings, so device_name and
 * default_input_config reopen the endpoint from the id on every call. Building a stream is left to
 * WasapiInputStream::build. The constructor starts a warm-up thread, and the destructor joins it.
 */
#include "platform/windows/wasapi_audio_host.h"

#include <windows.h>
// windows.h first: the audio headers depend on it.
#include <audioclient.h>
#include <mmdeviceapi.h>
// The property key is defined here, not taken from a library.
#include <initguid.h>
// initguid.h first: it makes the next header define its keys.
#include <functiondiscoverykeys_devpkey.h>

#include "platform/windows/wasapi_device.h"
#include "platform/windows/wasapi_format.h"
#include "platform/windows/wasapi_input_stream.h"
#include "platform/windows/wide_text.h"

namespace vox::platform {

namespace {

// The friendly name, as the sound settings show it ("Mikrofon (USB Audio)").
Result<std::string> friendly_name(IMMDevice& device) {
    ComPtr<IPropertyStore> properties;
    HRESULT result = device.OpenPropertyStore(STGM_READ, properties.put());
    if (FAILED(result)) return err(hresult_text(result));
    PROPVARIANT value;
    PropVariantInit(&value);
    result = properties->GetValue(PKEY_Device_FriendlyName, &value);
    // Starts as the no-name error. That error is kept when GetValue succeeds but the value is not
    // a non-null wide string, and replaced by the HRESULT text when GetValue fails.
    Result<std::string> name = err("the device has no name");
    if (FAILED(result)) {
        name = err(hresult_text(result));
    } else if (value.vt == VT_LPWSTR && value.pwszVal) {
        name = utf8_from_wide(value.pwszVal);
    }
    // Runs on every path after GetValue, because the variant may own a string that the property
    // store allocated.
    PropVariantClear(&value);
    return name;
}

Result<InputConfig> mix_format_config(IMMDevice& device) {
    ComPtr<IAudioClient> client;
    HRESULT result = device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
    if (FAILED(result)) return err(hresult_text(result));
    WAVEFORMATEX* mix = nullptr;
    result = client->GetMixFormat(&mix);
    if (FAILED(result)) return err(hresult_text(result));
    Result<InputConfig> config = input_config_of(*mix);
    // The mix format is allocated by the audio engine. It is freed only after input_config_of has
    // copied what it needs into config.
    CoTaskMemFree(mix);
    return config;
}

}  // namespace

WasapiAudioHost::WasapiAudioHost()
    : warm_up_([this] {
          if (auto device = default_input_device()) (void)default_input_config(*device);
      }) {}

WasapiAudioHost::~WasapiAudioHost() {
    // Joining rather than detaching keeps the warm-up thread from outliving the object whose
    // members it calls.
    if (warm_up_.joinable()) warm_up_.join();
}

Result<std::vector<AudioDeviceId>> WasapiAudioHost::input_devices() {
    join_com_apartment();
    auto enumerator = device_enumerator();
    if (!enumerator) return err(enumerator.error());
    ComPtr<IMMDeviceCollection> collection;
    HRESULT result = (*enumerator)->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.put());
    if (FAILED(result)) return err(hresult_text(result));
    UINT count = 0;
    result = collection->GetCount(&count);
    if (FAILED(result)) return err(hresult_text(result));
    std::vector<AudioDeviceId> devices;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        // An endpoint that cannot be fetched, or whose id cannot be read, is skipped instead of
        // failing the whole list. The list may therefore be shorter than count.
        if (FAILED(collection->Item(i, device.put()))) continue;
        if (auto id = device_id(*device.get())) devices.push_back(std::move(*id));
    }
    return devices;
}

Result<std::string> WasapiAudioHost::device_name(const AudioDeviceId& device) {
    join_com_apartment();
    auto opened = open_device(device);
    if (!opened) return err(opened.error());
    return friendly_name(*opened->get());
}

std::optional<AudioDeviceId> WasapiAudioHost::default_input_device() {
    join_com_apartment();
    auto enumerator = device_enumerator();
    if (!enumerator) return std::nullopt;
    ComPtr<IMMDevice> device;
    // Any failure here, including the case where no capture endpoint exists, means there is no
    // default.
    if (FAILED((*enumerator)->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()))) return std::nullopt;
    auto id = device_id(*device.get());
    if (!id) return std::nullopt;
    return std::move(*id);
}

Result<InputConfig> WasapiAudioHost::default_input_config(const AudioDeviceId& device) {
    join_com_apartment();
    auto opened = open_device(device);
    if (!opened) return err(opened.error());
    return mix_format_config(*opened->get());
}

Result<std::unique_ptr<InputStream>> WasapiAudioHost::build_input_stream(const AudioDeviceId& device, uint16_t channels,
                                                                         uint32_t sample_rate, SampleFormat format,
                                                                         InputDataCallback on_data,
                                                                         StreamErrorCallback on_error) {
    // InputConfig takes the sample rate first and the channels second, the reverse of the order of
    // the parameters here.
    return WasapiInputStream::build(device, InputConfig{sample_rate, channels, format}, std::move(on_data),
                                    std::move(on_error));
}

}  // namespace vox::platform
