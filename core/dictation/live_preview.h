#pragma once
// While a recording runs, transcribes its latest 30 seconds again and again
// and sends the cleaned text to the pages as the event "partial".
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app/app.h"
#include "core/dictation/pacing.h"

namespace vox {

inline constexpr std::chrono::milliseconds preview_first_delay{500};
inline constexpr uint32_t preview_window_seconds = 30;
inline constexpr std::size_t preview_min_samples = 8000;
inline constexpr std::chrono::milliseconds preview_min_cycle{350};
inline constexpr std::chrono::milliseconds preview_min_sleep{40};

struct PreviewText {
    std::string text;  // never empty, no trailing white space
    bool cut = false;  // the recording is longer than the window transcribed
};

nlohmann::ordered_json to_json(const PreviewText& preview);

// Runs while `recording` is the current recording and it is still recording.
void preview_loop(const AppRef& app, uint32_t recording, const Pacing& pacing = real_pacing());

// Starts preview_loop on an unnamed detached thread.
void start_preview(const AppRef& app, uint32_t recording);

}  // namespace vox
