#pragma once
// Control side of the fake engine library: a second implementation of the
// engine library's functions for the binding and engine-thread tests. Each
// test scripts what the library answers and reads back what it was given,
// byte for byte.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transcribe.h"

namespace fake_engine {

using Text = std::optional<std::string>;  // nullopt: the library returns NULL

struct Device {
    Text name = "Fake CPU";
    Text description = "  fake processor  ";
    Text kind = "cpu";
    Text extra;
    std::array<std::uint8_t, 16> figures{};
    std::int32_t kind_code = 0;
    std::int32_t info_status = 0;
    bool null_handle = false;  // transcribe_device_get answers NULL
};

struct Segment {
    Text text;
    std::array<std::uint8_t, 32> figures{};
    std::int32_t speaker = 0;
};

struct Run {
    std::int32_t status = 0;
    Text full_text = "";
    Text raw_text = "";
    Text detected_language;
    std::int32_t timestamp_kind = 0;
    std::vector<Segment> segments;
    std::int32_t n_words = 0;
    std::int32_t n_tokens = 0;
    std::int32_t n_speaker_segments = 0;
    std::array<std::uint8_t, 16> timings{};
    // Polls the abort callback until it answers true, then ends with 13.
    bool until_aborted = false;
    std::chrono::milliseconds lasts{0};
    // Called on the running thread while the run goes on.
    std::function<void()> during;
};

struct Script {
    Text version = "0.4.2-fake";
    std::int32_t init_status = 0;
    std::vector<std::pair<std::int32_t, Text>> status_texts;  // overrides "fake status text {n}"
    std::vector<Device> devices = {Device{}};
    // Device count the library reports once a load has failed.
    std::optional<std::int32_t> device_count_after_failed_load;
    std::int32_t load_status = 0;
    Text arch = "fake-arch";
    Text variant = "tiny";
    Text backend = "fakecpu";
    std::optional<Device> model_device = Device{};
    std::int32_t caps_status = 0;
    std::vector<Text> languages = {"de", "en"};
    bool language_detect = true;
    std::int32_t caps_timestamps = 0;
    std::uint8_t caps_detect_byte = 0;  // used when not 0, to write odd bool bytes
    std::int32_t session_status = 0;
    std::vector<Run> runs;  // consumed one per run; then default_run
    Run default_run;
};

struct RunCall {
    std::vector<std::uint8_t> params;  // the whole record as received
    Text language;
    std::vector<std::string> vocabulary;
    std::size_t samples = 0;
    bool abort_callback_set = false;
};

// The control functions are exported from the library like the engine's own.

// Starts over with a fresh script and empty records.
TRANSCRIBE_API void reset();
// The script is read by the fake functions; change it only while no request
// is in flight.
TRANSCRIBE_API Script& script();

// Bytes of every record the library received, by function name.
TRANSCRIBE_API std::vector<std::vector<std::uint8_t>> records(const std::string& function);
TRANSCRIBE_API std::vector<RunCall> runs();
TRANSCRIBE_API std::vector<std::string> calls();  // function names in call order

// Native objects alive right now, and a wait until none are.
TRANSCRIBE_API int live_objects();
TRANSCRIBE_API bool wait_until_released(std::chrono::milliseconds timeout);

// Set while a run waits for its abort callback.
TRANSCRIBE_API bool run_waiting_for_abort();

// The header the fake's _init functions write, and the byte they fill the
// rest of each record with, so tests see every byte the caller wrote.
inline constexpr std::uint32_t header_tag = 0xFA4E;
inline constexpr std::uint8_t fill = 0xA5;

}  // namespace fake_engine
