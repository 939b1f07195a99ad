#pragma once
// A check in front of the model for audio that cannot hold speech: digital
// silence, and steady noise (a fan, a quiet room, the hiss of a
// microphone). Over such audio the model tends to invent a sentence ("Thank
// you.", "Untertitel ...") with a confidence that passes its own no-speech
// test, so it is not decoded at all.
//
// Speech makes the loudness of 25 ms frames rise and fall by far more than
// steady noise does: between the 5th and the 95th percentile, white, pink
// and brown noise at any level spread less than 8 dB, clean speech more
// than 25 dB, and speech in white noise about 15 dB at 10 dB signal-to-noise
// ratio and 11 dB at 5 dB.
#include <span>

namespace transcribe_impl::whisper {

inline constexpr float min_speech_spread_db = 10.0f;

// The spread of the frame loudness in dB; 0 for audio shorter than a frame.
float loudness_spread_db(std::span<const float> samples);

inline bool may_hold_speech(std::span<const float> samples) {
    return loudness_spread_db(samples) >= min_speech_spread_db;
}

}  // namespace transcribe_impl::whisper
