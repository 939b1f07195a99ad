#include "platform/windows/wasapi_input_stream.h"

#include <algorithm>
#include <chrono>

#include "core/audio/capture_wait.h"
#include "core/util/panic.h"
#include "platform/windows/wasapi_device.h"
#include "platform/windows/wasapi_format.h"
#include "platform/windows/win32_error.h"

namespace vox::platform {

namespace {

// Times in 100 ns units, as the audio engine counts them.
constexpr int64_t kUnitsPerSecond = 10'000'000;
// The engine's default period, with a buffer of a second: a thread that a
// loaded machine wakes late must not find its packets overwritten (with a
// buffer of the engine's own choosing, wine keeps three periods, 30 ms).
constexpr REFERENCE_TIME kBuffer = kUnitsPerSecond;

// The performance counter in 100 ns units, as the engine's positions give it.
int64_t counter_now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const int64_t f = frequency.QuadPart;
    return counter.QuadPart / f * kUnitsPerSecond + counter.QuadPart % f * kUnitsPerSecond / f;
}

// The moment `at` on that clock.
int64_t counter_of(std::chrono::steady_clock::time_point at) {
    const auto ago = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - at);
    return counter_now() - std::max<int64_t>(ago.count(), 0) / 100;
}

uint64_t frames_in(int64_t units, uint32_t rate) {
    return units > 0 ? static_cast<uint64_t>(units) * rate / kUnitsPerSecond : 0;
}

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
    if (!stream->samples_ready_ || !stream->play_requested_ || !stream->finish_requested_ || !stream->stop_requested_) {
        return last_win32_error();
    }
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
      finish_requested_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      stop_requested_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WasapiInputStream::~WasapiInputStream() {
    if (stop_requested_) SetEvent(stop_requested_.get());
    if (thread_.joinable()) thread_.join();
}

// The device captures from Start on: nothing from before it is left to take.
Result<void> WasapiInputStream::play(std::chrono::steady_clock::time_point) {
    std::future<Result<void>> answer;
    {
        std::lock_guard lock(request_mutex_);
        if (ended_) return err("the stream has ended");
        answer = play_answer_.emplace().get_future();
    }
    SetEvent(play_requested_.get());
    return answer.get();
}

CaptureEnd WasapiInputStream::finish(std::chrono::steady_clock::time_point until) {
    std::future<CaptureEnd> answer;
    {
        std::lock_guard lock(request_mutex_);
        if (ended_) return {};
        finish_until_ = std::min(counter_of(until), counter_now());
        answer = finish_answer_.emplace().get_future();
    }
    SetEvent(finish_requested_.get());
    return answer.get();
}

void WasapiInputStream::run(AudioDeviceId device, InputConfig config, std::promise<Result<void>> opened) {
    join_com_apartment();
    Result<void> result = open(device, config);
    const bool ok = result.ok();
    opened.set_value(std::move(result));
    // A panic in the data callback ends the recording, not the program.
    if (ok) run_guarded([this] { serve(); });
    {
        // A thread ended by a failed data callback answers what it was asked.
        std::lock_guard lock(request_mutex_);
        ended_ = true;
        if (play_answer_) play_answer_->set_value(err("the stream has ended"));
        if (finish_answer_) finish_answer_->set_value({});
    }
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
    result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBuffer, 0, format, nullptr);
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
    const HANDLE events[] = {stop_requested_.get(), play_requested_.get(), finish_requested_.get(),
                             samples_ready_.get()};
    for (;;) {
        const DWORD signalled = WaitForMultipleObjects(4, events, FALSE, INFINITE);
        if (signalled == WAIT_OBJECT_0 + 1) {
            answer_play();
        } else if (signalled == WAIT_OBJECT_0 + 2) {
            answer_finish();
        } else if (signalled == WAIT_OBJECT_0 + 3) {
            if (failed_ || finished_) continue;
            if (Result<void> read = read_packets(); !read) {
                // A stream that has failed (a device pulled out, say) stays
                // open but silent, as the recording goes on without it.
                failed_ = true;
                on_error_(read.error());
            }
        } else {
            return;
        }
    }
}

void WasapiInputStream::answer_finish() {
    std::optional<std::promise<CaptureEnd>> answer;
    int64_t until = 0;
    {
        std::lock_guard lock(request_mutex_);
        answer = std::exchange(finish_answer_, std::nullopt);
        until = finish_until_;
    }
    if (!answer) return;
    CaptureEnd end;
    if (playing_ && !failed_ && !finished_) end = take_in_until(until);
    finished_ = true;
    answer->set_value(end);
}

// The device position of the moment `at`: the engine's clock tells where
// the device is and when that was. Wine's clock tells only what it has
// handed over, so the position is at least what the time since Start
// holds.
uint64_t WasapiInputStream::device_position_at(int64_t at) {
    uint64_t position = frames_in(at - started_at_, rate_);
    UINT64 frequency = 0, clock = 0, when = 0;
    if (SUCCEEDED(clock_->GetFrequency(&frequency)) && frequency > 0 && SUCCEEDED(clock_->GetPosition(&clock, &when))) {
        const uint64_t told = clock / frequency * rate_ + clock % frequency * rate_ / frequency;
        const int64_t since = at - static_cast<int64_t>(when);
        const uint64_t moved = frames_in(since < 0 ? -since : since, rate_);
        position = std::max(position, since < 0 ? told - std::min(told, moved) : told + moved);
    }
    return position;
}

// The engine hands over a packet once a period is complete, wine later
// still, and a loaded system hands it over late; a stream released at once
// would lose the last words spoken before the key went up. So the packets
// are taken up to the device position of the stop, for as long as the
// stream's latency says they may still come.
CaptureEnd WasapiInputStream::take_in_until(int64_t until) {
    const int64_t asked = counter_now();
    last_frame_ = device_position_at(until);
    REFERENCE_TIME latency = 0, period = 0;
    if (FAILED(client_->GetStreamLatency(&latency))) latency = 0;
    if (FAILED(client_->GetDevicePeriod(&period, nullptr))) period = 0;
    // A period may be still being filled when the stop comes, and the engine
    // hands a packet over only a period after that.
    const auto wait = capture_end_wait(std::chrono::microseconds((latency + 2 * period) / 10));
    const int64_t deadline = until + wait.count() * 10;
    CaptureEnd end;
    for (;;) {
        if (Result<void> read = read_packets(); !read) {
            failed_ = true;
            on_error_(read.error());
            break;
        }
        if (position_ >= *last_frame_) break;
        const int64_t now = counter_now();
        if (now >= deadline) {
            end.timed_out = true;
            break;
        }
        WaitForSingleObject(samples_ready_.get(), static_cast<DWORD>((deadline - now) / 10'000 + 1));
    }
    end.waited_ms = static_cast<uint32_t>(std::max<int64_t>(counter_now() - asked, 0) / 10'000);
    end.frames_delivered = delivered_;
    end.frames_after = after_;
    return end;
}

void WasapiInputStream::answer_play() {
    std::optional<std::promise<Result<void>>> answer;
    {
        std::lock_guard lock(request_mutex_);
        answer = std::exchange(play_answer_, std::nullopt);
    }
    if (!answer) return;
    if (playing_) {
        answer->set_value({});
        return;
    }
    const HRESULT result = client_->Start();
    started_at_ = counter_now();
    playing_ = SUCCEEDED(result);
    answer->set_value(playing_ ? Result<void>() : Result<void>(err(hresult_text(result))));
}

// Each packet lies where its device position says; of the last ones, only
// the frames up to the end of the recording are handed on.
Result<void> WasapiInputStream::read_packets() {
    for (;;) {
        UINT32 frames = 0;
        HRESULT result = capture_->GetNextPacketSize(&frames);
        if (FAILED(result)) return err(hresult_text(result));
        if (frames == 0) return {};
        BYTE* data = nullptr;
        DWORD flags = 0;
        UINT64 device_position = 0;
        result = capture_->GetBuffer(&data, &frames, &flags, &device_position, nullptr);
        if (FAILED(result)) return err(hresult_text(result));
        const void* samples = data;
        // A silent packet's bytes are undefined; it stands for zeros.
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
            silence_.assign(std::size_t{frames} * frame_bytes_, silence_byte_);
            samples = silence_.data();
        }
        const uint64_t begin = std::max<uint64_t>(device_position, position_);
        const uint64_t end = begin + frames;
        uint64_t kept = frames;
        if (last_frame_) kept = end <= *last_frame_ ? frames : *last_frame_ - std::min(begin, *last_frame_);
        delivered_ += frames;
        after_ += frames - kept;
        if (kept > 0) on_data_(samples, static_cast<std::size_t>(kept) * channels_);
        position_ = end;
        result = capture_->ReleaseBuffer(frames);
        if (FAILED(result)) return err(hresult_text(result));
    }
}

}  // namespace vox::platform
