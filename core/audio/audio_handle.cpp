#include "core/audio/audio_handle.h"

#include <utility>

namespace vox {

Result<std::string> AudioHandle::open_microphone(const std::string& microphone, Clock::time_point asked,
                                                 StreamFailureNotice on_failure) const {
    auto [reply, answer] = make_reply<Result<std::string>>();
    if (!requests.send(audio_request::Start{microphone, std::move(reply), asked, std::move(on_failure)})) {
        return err("sending on a closed channel");
    }
    auto result = answer.recv();
    if (!result) return err("receiving on a closed channel");
    return std::move(*result);
}

Recording AudioHandle::take_recording(Clock::time_point asked) const {
    auto [reply, answer] = make_reply<Recording>();
    if (!requests.send(audio_request::Stop{std::move(reply), asked})) return {};
    return answer.recv().value_or(Recording{});
}

RecordingWindow AudioHandle::peek_recording(uint32_t seconds) const {
    auto [reply, answer] = make_reply<RecordingWindow>();
    if (!requests.send(audio_request::Snapshot{seconds, std::move(reply)})) return {};
    return answer.recv().value_or(RecordingWindow{});
}

void AudioHandle::discard_recording() const { requests.send(audio_request::Cancel{}); }

}  // namespace vox
