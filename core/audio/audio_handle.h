#pragma once
// The only way to the microphone: every thread holds a copy of the handle and
// sends its requests to the audio thread, which owns the input stream. Audio
// handed out is always 16 kHz mono float.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/util/channel.h"
#include "core/util/oneshot.h"
#include "core/util/result.h"

namespace vox {

// The current input level, 0.0 to 1.0. Raised by the stream callback, reset by
// the audio thread, decayed by the overlay ticker: only plain loads and stores
// (relaxed), never a read-modify-write, so one update may overwrite another.
using LevelCell = std::shared_ptr<std::atomic<float>>;

// A whole recording, handed out when it stops.
struct Recording {
    std::vector<float> samples;  // 16 kHz mono
    // The stream failed while it ran (the microphone was pulled out, the
    // sound server ended): its error; the samples are those from before.
    std::optional<std::string> stream_error;
    // The samples came out empty although the source handed some over: a
    // German text that says why.
    std::optional<std::string> fault;
};

struct RecordingWindow {
    std::vector<float> samples;  // the latest part of the running recording
    bool cut = false;            // the recording held more than the window
};

// Told once when the running stream fails, so that the recording can end at
// once instead of at the user's next press. Called on the sound library's
// own thread, which waits for it: it must not block.
using StreamFailureNotice = std::function<void()>;

namespace audio_request {
// A recording runs from the moment it was asked for to the moment its stop
// was, however long the audio thread takes to get to either.
struct Start {
    std::string microphone;                  // empty: the default input device
    ReplySender<Result<std::string>> reply;  // display name of the opened device
    std::chrono::steady_clock::time_point asked;
    StreamFailureNotice on_failure;  // may be empty
};
struct Stop {
    ReplySender<Recording> reply;
    std::chrono::steady_clock::time_point asked;
};
struct Snapshot {
    uint32_t seconds = 0;
    ReplySender<RecordingWindow> reply;
};
struct Cancel {};
}  // namespace audio_request

using AudioRequest =
    std::variant<audio_request::Start, audio_request::Stop, audio_request::Snapshot, audio_request::Cancel>;

class AudioHandle {
public:
    using Clock = std::chrono::steady_clock;

    Sender<AudioRequest> requests;
    LevelCell level;

    // Opens the microphone with this name (empty: the default device) and
    // starts recording from `asked` on; any running recording is thrown away
    // first. `on_failure` is told when this recording's stream fails; the
    // recording keeps what came before, for take_recording.
    Result<std::string> open_microphone(const std::string& microphone,
                                        std::chrono::steady_clock::time_point asked = Clock::now(),
                                        StreamFailureNotice on_failure = {}) const;
    // Takes in what the microphone captured up to `asked`, stops and hands
    // out the whole recording; empty when none runs.
    Recording take_recording(std::chrono::steady_clock::time_point asked = Clock::now()) const;
    // The latest `seconds` of the running recording; it keeps running.
    RecordingWindow peek_recording(uint32_t seconds) const;
    // Stops and throws the recording away; does not wait.
    void discard_recording() const;

    float read_level() const { return level->load(std::memory_order_relaxed); }
    void store_level(float value) const { level->store(value, std::memory_order_relaxed); }
};

// Starts the thread "audio" and returns the handle to it.
AudioHandle start_audio();

}  // namespace vox
