#pragma once
// Checks on the audio itself, beside what the model makes of it.
//
// Audio that cannot hold speech: digital silence, and steady noise (a fan,
// a quiet room, the hiss of a microphone). Over such audio the model tends
// to invent a sentence ("Thank you.", "Untertitel ...") with a confidence
// that passes its own no-speech test, so it is not decoded at all. Speech
// makes the loudness of 25 ms frames rise and fall by far more than steady
// noise does: between the 5th and the 95th percentile, white, pink and
// brown noise at any level spread less than 8 dB, clean speech more than
// 25 dB, and speech in white noise about 15 dB at 10 dB signal-to-noise
// ratio and 11 dB at 5 dB.
//
// Voiced sound: a voice repeats its waveform at its pitch, 60 to 400 Hz,
// for most of every vowel; coughs, clicks, claps, breath, rustling and
// typing do not. Where the model leans towards hearing no speech and is
// unsure of its text, voiced sound tells a quiet or unclear speaker from
// such noises.
#include <cstdint>
#include <span>
#include <vector>

namespace transcribe_impl::whisper {

inline constexpr float min_speech_spread_db = 10.0f;

// The loudness of 25 ms frames in dB, one every 10 ms (one per mel frame:
// frame i starts at sample 160 i); empty for audio shorter than a frame.
std::vector<float> frame_levels_db(std::span<const float> samples);

// The spread of the frame loudness in dB; 0 for audio shorter than a frame.
float loudness_spread_db(std::span<const float> samples);

inline bool may_hold_speech(std::span<const float> samples) {
    return loudness_spread_db(samples) >= min_speech_spread_db;
}

// For each frame of frame_levels_db, 1 where it is loud enough to carry
// speech: within 35 dB of the loud frames (95th percentile) and 10 dB above
// the quiet ones (5th percentile); 0 in pauses.
std::vector<std::uint8_t> sounding_frames(std::span<const float> samples);

// Milliseconds of voiced sound among the sounding frames, counted in steps
// of 20 ms; the count stops once it reaches `enough_ms`.
int voiced_ms(std::span<const float> samples, int enough_ms);

}  // namespace transcribe_impl::whisper
