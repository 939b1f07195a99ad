#pragma once
// The only way to the microphone: every thread holds a copy of the handle and
// sends its requests to the audio thread, which owns the input stream. Audio
// handed out is always 16 kHz mono float.
#include <atomic>
#include <cstdint>
#include <memory>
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

struct RecordingWindow {
    std::vector<float> samples;  // the latest part of the running recording
    bool cut = false;            // the recording held more than the window
};

namespace audio_request {
struct Start {
    std::string microphone;                  // empty: the default input device
    ReplySender<Result<std::string>> reply;  // display name of the opened device
};
struct Stop {
    ReplySender<std::vector<float>> reply;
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
    Sender<AudioRequest> requests;
    LevelCell level;

    // Opens the microphone with this name (empty: the default device) and
    // starts recording; any running recording is thrown away first.
    Result<std::string> open_microphone(const std::string& microphone) const;
    // Stops and hands out the whole recording; empty when none runs.
    std::vector<float> take_recording() const;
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
