#include "core/audio/capture_end.h"

#include <algorithm>

namespace vox {

void drop_leading_frames(std::vector<float>& samples, uint64_t frames) {
    const auto dropped = static_cast<std::ptrdiff_t>(std::min<uint64_t>(frames, samples.size()));
    samples.erase(samples.begin(), samples.begin() + dropped);
}

std::optional<std::string> empty_recording_fault(const platform::CaptureEnd& end, uint32_t rate) {
    if (end.frames_delivered == 0 || rate == 0) return std::nullopt;
    std::string why;
    if (end.timed_out) {
        why = "was bis zum Ende aufgenommen war, kam nicht innerhalb von " + std::to_string(end.waited_ms) + " ms an";
    } else if (end.frames_before >= end.frames_delivered) {
        why = "alles davon stammt von vor dem Start der Aufnahme";
    } else if (end.frames_after >= end.frames_delivered) {
        why = "alles davon stammt von nach ihrem Ende";
    } else {
        why = "alles davon stammt von vor ihrem Start oder nach ihrem Ende";
    }
    return "Aufnahme leer, obwohl das Mikrofon " + std::to_string(end.frames_delivered * 1000 / rate) +
           " ms Ton geliefert hat: " + why + ".";
}

}  // namespace vox
