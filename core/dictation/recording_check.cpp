#include "core/dictation/recording_check.h"

#include <cmath>
#include <cstdio>

namespace vox {

uint64_t recording_ms(std::size_t sample_count) { return uint64_t(sample_count) * 1000 / 16000; }

float recording_peak(std::span<const float> samples) {
    float peak = 0.0f;
    for (const float s : samples) {
        if (!std::isnan(s)) peak = std::fmax(peak, std::fabs(s));
    }
    return peak;
}

std::optional<std::string> recording_rejection(uint64_t audio_ms, float peak, bool toggle_mode) {
    if (audio_ms < shortest_recording_ms) {
        return toggle_mode ? "Zu kurz. Kürzel drücken, sprechen, nochmal drücken."
                           : "Zu kurz. Kürzel gedrückt halten, solange du sprichst.";
    }
    if (peak < quietest_peak) return "Kein Ton vom Mikrofon. Prüfe Mikrofon und Pegel in den Einstellungen.";
    return std::nullopt;
}

std::string peak_text(float peak) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", double(peak));
    return text;
}

}  // namespace vox
