#include "core/audio/audio_handle.h"

#include <utility>

namespace vox {

Result<std::string> AudioHandle::open_microphone(const std::string& microphone) const {
    auto [reply, answer] = make_reply<Result<std::string>>();
    if (!requests.send(audio_request::Start{microphone, std::move(reply)})) {
        return err("sending on a closed channel");
    }
    auto result = answer.recv();
    if (!result) return err("receiving on a closed channel");
    return std::move(*result);
}

std::vector<float> AudioHandle::take_recording() const {
    auto [reply, answer] = make_reply<std::vector<float>>();
    if (!requests.send(audio_request::Stop{std::move(reply)})) return {};
    return answer.recv().value_or(std::vector<float>{});
}

RecordingWindow AudioHandle::peek_recording(uint32_t seconds) const {
    auto [reply, answer] = make_reply<RecordingWindow>();
    if (!requests.send(audio_request::Snapshot{seconds, std::move(reply)})) return {};
    return answer.recv().value_or(RecordingWindow{});
}

void AudioHandle::discard_recording() const { requests.send(audio_request::Cancel{}); }

}  // namespace vox
