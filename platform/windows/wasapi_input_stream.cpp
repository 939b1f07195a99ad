#include "platform/windows/wasapi_input_stream.h"

#include <algorithm>

#include "core/util/panic.h"
#include "platform/windows/wasapi_device.h"
#include "platform/windows/wasapi_format.h"
#include "platform/windows/win32_error.h"

namespace vox::platform {

namespace {

// The engine's default period and a buffer of its own choosing.
constexpr REFERENCE_TIME kDefaultBuffer = 0;
// How long a stop waits at most for the packet that holds its moment.
constexpr DWORD kCaptureWaitMs = 250;

struct MixFormat {
    WAVEFORMATEX* format = nullptr;
    ~MixFormat() { CoTaskMemFree(format); }
};

bool same_config(const InputConfig& a, const InputConfig& b) {
    return a.sample_rate == b.sample_rate && a.channels == b.channels && a.format == b.format;
}

}  // namespace

Result<std::unique_ptr<InputStream>> WasapiInputStream::build(const AudioDeviceId& device, const InputConfig& config,
                                                              InputDataCallback on_data, StreamErrorCallback on_error) {
    std::unique_ptr<WasapiInputStream> stream(new WasapiInputStream(std::move(on_data), std::move(on_error)));
    if (!stream->samples_ready_ || !stream->play_requested_ || !stream->stop_requested_) return last_win32_error();
    std::promise<Result<void>> opened;
    std::future<Result<void>> answer = opened.get_future();
    stream->thread_ = std::thread(&WasapiInputStream::run, stream.get(), device, config, std::move(opened));
    Result<void> built = answer.get();
    // On failure the thread has ended; the destructor joins it.
    if (!built) return err(built.error());
    return std::unique_ptr<InputStream>(std::move(stream));
}

WasapiInputStream::WasapiInputStream(InputDataCallback on_data, StreamErrorCallback on_error)
    : on_data_(std::move(on_data)),
      on_error_(std::move(on_error)),
      samples_ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      play_requested_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      stop_requested_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WasapiInputStream::~WasapiInputStream() {
    if (stop_requested_) SetEvent(stop_requested_.get());
    if (thread_.joinable()) thread_.join();
}

Result<void> WasapiInputStream::play() {
    std::future<Result<void>> answer;
    {
        std::lock_guard lock(play_mutex_);
        answer = play_answer_.emplace().get_future();
    }
    SetEvent(play_requested_.get());
    return answer.get();
}

void WasapiInputStream::run(AudioDeviceId device, InputConfig config, std::promise<Result<void>> opened) {
    join_com_apartment();
    Result<void> result = open(device, config);
    const bool ok = result.ok();
    opened.set_value(std::move(result));
    // A panic in the data callback ends the recording, not the program.
    if (ok) run_guarded([this] { serve(); });
    if (playing_) client_->Stop();
    capture_.reset();
    clock_.reset();
    client_.reset();
}

// Records in the mix format when that is what was asked for; any other
// configuration lets the engine convert.
Result<void> WasapiInputStream::open(const AudioDeviceId& device, const InputConfig& config) {
    auto wave = wave_format_for(config);
    if (!wave) return err(wave.error());
    auto opened = open_device(device);
    if (!opened) return err(opened.error());
    HRESULT result = (*opened)->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.put_void());
    if (FAILED(result)) return err(hresult_text(result));
    MixFormat mix;
    result = client_->GetMixFormat(&mix.format);
    if (FAILED(result)) return err(hresult_text(result));
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    const WAVEFORMATEX* format = mix.format;
    auto mix_config = input_config_of(*mix.format);
    if (!mix_config || !same_config(*mix_config, config)) {
        flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
        format = &wave->Format;
    }
    result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kDefaultBuffer, 0, format, nullptr);
    if (FAILED(result)) return err(hresult_text(result));
    result = client_->SetEventHandle(samples_ready_.get());
    if (FAILED(result)) return err(hresult_text(result));
    result = client_->GetService(__uuidof(IAudioCaptureClient), capture_.put_void());
    if (FAILED(result)) return err(hresult_text(result));
    result = client_->GetService(__uuidof(IAudioClock), clock_.put_void());
    if (FAILED(result)) return err(hresult_text(result));
    frame_bytes_ = format->nBlockAlign;
    rate_ = format->nSamplesPerSec;
    silence_byte_ = config.format == SampleFormat::U8 ? 0x80 : 0;
    channels_ = format->nChannels;
    return {};
}

void WasapiInputStream::serve() {
    const HANDLE events[] = {stop_requested_.get(), play_requested_.get(), samples_ready_.get()};
    for (;;) {
        const DWORD signalled = WaitForMultipleObjects(3, events, FALSE, INFINITE);
        if (signalled == WAIT_OBJECT_0 + 1) {
            answer_play();
        } else if (signalled == WAIT_OBJECT_0 + 2) {
            if (failed_) continue;
            if (Result<void> read = read_packets(); !read) {
                // A stream that has failed (a device pulled out, say) stays
                // open but silent, as the recording goes on without it.
                failed_ = true;
                on_error_(read.error());
            }
        } else {
            if (playing_ && !failed_) take_in_what_was_captured();
            return;
        }
    }
}

// The engine hands over a packet once a period is complete, and a loaded
// system hands it over late; a stream released at once would lose the last
// words spoken before the key went up. So the packets are taken up to the
// position the device had captured at the stop, and at least the one that
// completes the period of the stop (wine tells as the position only what it
// has handed over), which may hold a few milliseconds after it. A device that
// stalls is not waited for long.
void WasapiInputStream::take_in_what_was_captured() {
    UINT64 frequency = 0, position = 0;
    uint64_t captured = frames_read_ + 1;
    if (SUCCEEDED(clock_->GetFrequency(&frequency)) && frequency > 0 &&
        SUCCEEDED(clock_->GetPosition(&position, nullptr))) {
        captured = std::max(captured, position * rate_ / frequency);
    }
    const ULONGLONG deadline = GetTickCount64() + kCaptureWaitMs;
    for (;;) {
        if (!read_packets() || frames_read_ >= captured) return;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return;
        if (WaitForSingleObject(samples_ready_.get(), static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) return;
    }
}

void WasapiInputStream::answer_play() {
    std::optional<std::promise<Result<void>>> answer;
    {
        std::lock_guard lock(play_mutex_);
        answer = std::exchange(play_answer_, std::nullopt);
    }
    if (!answer) return;
    if (playing_) {
        answer->set_value({});
        return;
    }
    const HRESULT result = client_->Start();
    playing_ = SUCCEEDED(result);
    answer->set_value(playing_ ? Result<void>() : Result<void>(err(hresult_text(result))));
}

Result<void> WasapiInputStream::read_packets() {
    for (;;) {
        UINT32 frames = 0;
        HRESULT result = capture_->GetNextPacketSize(&frames);
        if (FAILED(result)) return err(hresult_text(result));
        if (frames == 0) return {};
        BYTE* data = nullptr;
        DWORD flags = 0;
        result = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (FAILED(result)) return err(hresult_text(result));
        const void* samples = data;
        // A silent packet's bytes are undefined; it stands for zeros.
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
            silence_.assign(std::size_t{frames} * frame_bytes_, silence_byte_);
            samples = silence_.data();
        }
        if (frames > 0) on_data_(samples, std::size_t{frames} * channels_);
        frames_read_ += frames;
        result = capture_->ReleaseBuffer(frames);
        if (FAILED(result)) return err(hresult_text(result));
    }
}

}  // namespace vox::platform
