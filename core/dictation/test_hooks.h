#pragma once
// Environment variables that let a test run a whole dictation without a
// speaker and without a key: a WAV file in place of the microphone, an
// automatic recording and a watchdog that logs how far each thread has come.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/app/controller_event.h"
#include "core/dictation/pacing.h"
#include "core/util/channel.h"

namespace vox {

// The variable's value when it is set and valid UTF-8 (an empty value counts).
std::optional<std::string> environment_text(const char* name);

// VOXTRELLIS_TEST_WAV as valid text: the file that stands in for the
// microphone.
std::optional<std::string> test_wav_setting();

// VOXTRELLIS_TEST_AUTORUN when its whole text is a number of seconds.
std::optional<float> autorun_setting();

// The whole file as 16 kHz mono samples; nothing when it cannot be read or is
// not 16-bit PCM at a usable rate.
std::optional<std::vector<float>> read_test_wav(const std::filesystem::path& path);

// Toggles a recording on 5 s after it starts and off again `seconds` later.
void autorun_thread(const Sender<ControllerEvent>& controller, float seconds, const Pacing& pacing = real_pacing());

// "Wächter: Phase …" with the dictation phase and every progress marker.
std::string watchdog_line(const App& app);

// Once a second, while a dictation runs, logs the watchdog line. Never ends.
[[noreturn]] void watchdog_thread(const AppRef& app, const Pacing& pacing = real_pacing());

// Start-up's part: the automatic recording and the watchdog, each on a
// detached unnamed thread, when their variables ask for them.
void start_test_hooks(const AppRef& app, const Sender<ControllerEvent>& controller);

}  // namespace vox
