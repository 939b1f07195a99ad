#pragma once
// A shared-mode capture stream, event-driven: the audio engine signals an
// event whenever a period of samples is ready. The stream's COM objects live
// on a thread of its own, which opens the device, waits for the events and
// hands each packet to the data callback; releasing the stream ends that
// thread, so no callback runs afterwards.
#include <windows.h>
// windows.h first: the audio header depends on it.
#include <audioclient.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio_host.h"
#include "platform/windows/com_support.h"
#include "platform/windows/win32_handle.h"

namespace vox::platform {

class WasapiInputStream : public InputStream {
public:
    static Result<std::unique_ptr<InputStream>> build(const AudioDeviceId& device, const InputConfig& config,
                                                      InputDataCallback on_data, StreamErrorCallback on_error);
    ~WasapiInputStream() override;
    Result<void> play() override;

private:
    WasapiInputStream(InputDataCallback on_data, StreamErrorCallback on_error);
    // The stream's thread.
    void run(AudioDeviceId device, InputConfig config, std::promise<Result<void>> opened);
    Result<void> open(const AudioDeviceId& device, const InputConfig& config);
    void serve();
    void answer_play();
    Result<void> read_packets();
    void take_in_what_was_captured();

    InputDataCallback on_data_;
    StreamErrorCallback on_error_;
    Win32Handle samples_ready_, play_requested_, stop_requested_;
    std::mutex play_mutex_;
    std::optional<std::promise<Result<void>>> play_answer_;
    // The stream's thread only.
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_;
    ComPtr<IAudioClock> clock_;
    uint32_t frame_bytes_ = 0;
    uint32_t channels_ = 0;
    uint32_t rate_ = 0;
    uint64_t frames_read_ = 0;
    bool playing_ = false;
    bool failed_ = false;
    uint8_t silence_byte_ = 0;  // unsigned 8-bit samples are silent at 128
    std::vector<uint8_t> silence_;
    std::thread thread_;
};

}  // namespace vox::platform
