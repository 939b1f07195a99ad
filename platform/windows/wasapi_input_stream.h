#pragma once
// A shared-mode capture stream, event-driven: the audio engine signals an
// event whenever a period of samples is ready. The stream's COM objects live
// on a thread of its own, which opens the device, waits for the events and
// hands each packet to the data callback; releasing the stream ends that
// thread, so no callback runs afterwards.
#include <windows.h>
// windows.h first: the audio header depends on it.
#include <audioclient.h>

#include <chrono>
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
    Result<void> play(std::chrono::steady_clock::time_point from) override;
    CaptureEnd finish(std::chrono::steady_clock::time_point until) override;

private:
    WasapiInputStream(InputDataCallback on_data, StreamErrorCallback on_error);
    // The stream's thread.
    void run(AudioDeviceId device, InputConfig config, std::promise<Result<void>> opened);
    Result<void> open(const AudioDeviceId& device, const InputConfig& config);
    void serve();
    void answer_play();
    void answer_finish();
    Result<void> read_packets();
    CaptureEnd take_in_until(int64_t asked);
    uint64_t device_position_at(int64_t at);

    InputDataCallback on_data_;
    StreamErrorCallback on_error_;
    Win32Handle samples_ready_, play_requested_, finish_requested_, stop_requested_;
    std::mutex request_mutex_;
    std::optional<std::promise<Result<void>>> play_answer_;
    std::optional<std::promise<CaptureEnd>> finish_answer_;
    int64_t finish_until_ = 0;  // the recording's end, in 100 ns units of the performance counter
    bool ended_ = false;        // the stream's thread answers no more
    // The stream's thread only.
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_;
    ComPtr<IAudioClock> clock_;
    uint32_t frame_bytes_ = 0;
    uint32_t channels_ = 0;
    uint32_t rate_ = 0;
    int64_t started_at_ = 0;
    // The device position (frames from the start) up to which packets were
    // read, and up to which they belong to the recording once it ends.
    uint64_t position_ = 0;
    std::optional<uint64_t> last_frame_;
    uint64_t delivered_ = 0, after_ = 0;
    bool playing_ = false;
    bool finished_ = false;
    bool failed_ = false;
    uint8_t silence_byte_ = 0;  // unsigned 8-bit samples are silent at 128
    std::vector<uint8_t> silence_;
    std::thread thread_;
};

}  // namespace vox::platform
