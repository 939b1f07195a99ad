#include "core/audio/audio_thread.h"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/app/phase_markers.h"
#include "core/audio/capture_end.h"
#include "core/audio/input_stream.h"
#include "core/audio/resampler.h"
#include "core/audio/sample_buffer.h"
#include "core/util/named_thread.h"
#include "core/util/panic.h"
#include "platform/audio_host.h"

namespace vox {

namespace {

struct ActiveCapture {
    std::unique_ptr<platform::InputStream> stream;
    std::shared_ptr<SampleBuffer> samples;
    uint32_t rate = 0;
};

void mark(uint32_t value) { phase_markers().set(PhaseMarker::audio, value); }

void require_intact(const SampleBuffer& buffer) {
    if (buffer.poisoned) panic("sample buffer poisoned by a failed callback");
}

class AudioThread {
public:
    explicit AudioThread(LevelCell level) : level_(std::move(level)) {}

    void serve(audio_request::Start& request) {
        mark(2);
        capture_.reset();
        level_->store(0.0f, std::memory_order_relaxed);
        auto opened = open_input_stream(request.microphone, level_, request.asked, std::move(request.on_failure));
        if (!opened) {
            request.reply.send(Error{opened.error()});
            return;
        }
        capture_ = ActiveCapture{std::move(opened->stream), std::move(opened->samples), opened->rate};
        request.reply.send(std::move(opened->name));
    }

    void serve(audio_request::Stop& request) {
        mark(7);
        std::optional<ActiveCapture> capture = std::exchange(capture_, std::nullopt);
        Recording recording;
        if (capture) recording = finish(*capture, request.asked);
        level_->store(0.0f, std::memory_order_relaxed);
        request.reply.send(std::move(recording));
    }

    void serve(audio_request::Snapshot& request) {
        mark(3);
        RecordingWindow window;
        if (capture_) window = latest_window(*capture_, request.seconds);
        mark(6);
        request.reply.send(std::move(window));
        mark(0);
    }

    void serve(audio_request::Cancel&) {
        capture_.reset();
        level_->store(0.0f, std::memory_order_relaxed);
    }

private:
    // The stream goes first, so the list taken afterwards is complete.
    static Recording finish(ActiveCapture& capture, std::chrono::steady_clock::time_point until) {
        const platform::CaptureEnd end = capture.stream->finish(until);
        capture.stream.reset();
        mark(8);
        std::vector<float> device_rate;
        Recording recording;
        {
            std::lock_guard guard(capture.samples->lock);
            require_intact(*capture.samples);
            device_rate = std::move(capture.samples->samples);
            capture.samples->samples.clear();
            recording.stream_error = capture.samples->stream_error;
        }
        drop_leading_frames(device_rate, end.drop_leading);
        recording.samples = resample_to_16k(device_rate, capture.rate);
        if (recording.samples.empty() && !recording.stream_error) {
            recording.fault = empty_recording_fault(end, capture.rate);
        }
        return recording;
    }

    // Copies only the window under the lock; resampling runs without it so
    // the stream callback never waits for more than the copy.
    static RecordingWindow latest_window(ActiveCapture& capture, uint32_t seconds) {
        std::vector<float> copy;
        bool cut = false;
        {
            std::lock_guard guard(capture.samples->lock);
            mark(4);
            require_intact(*capture.samples);
            const std::vector<float>& samples = capture.samples->samples;
            uint64_t n = samples.size();
            uint64_t window = static_cast<uint64_t>(capture.rate) * seconds;
            uint64_t start = n >= window ? n - window : 0;
            cut = n > window;
            copy.assign(samples.begin() + static_cast<std::ptrdiff_t>(start), samples.end());
        }
        mark(5);
        return {resample_to_16k(copy, capture.rate), cut};
    }

    LevelCell level_;
    std::optional<ActiveCapture> capture_;
};

}  // namespace

void audio_thread(Receiver<AudioRequest> requests, LevelCell level) {
    AudioThread thread(std::move(level));
    while (auto request = requests.recv()) {
        mark(1);
        std::visit([&](auto& r) { thread.serve(r); }, *request);
    }
}

AudioHandle start_audio() {
    auto [sender, receiver] = make_channel<AudioRequest>();
    auto level = std::make_shared<std::atomic<float>>(0.0f);
    // std::function needs a copyable body; the thread takes the receiver out
    // on its first step, so it dies with the thread.
    auto shared_receiver = std::make_shared<Receiver<AudioRequest>>(std::move(receiver));
    try {
        spawn_detached("audio", [shared_receiver, level] { audio_thread(std::move(*shared_receiver), level); });
    } catch (const std::system_error&) {
        panic("audio thread");
    }
    return AudioHandle{std::move(sender), std::move(level)};
}

}  // namespace vox
