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
// typing do not. Where the model leans towards hearing no speech, voiced
// sound tells a quiet or unclear speaker from such noises.
//
// A voice and an instrument: both repeat their waveform, but a voice's
// pitch moves all the time, even within a vowel, while a plucked, struck or
// blown note holds it. Music with no voice over it holds its pitch on every
// voiced step, and over music the model invents sentences (and loops them,
// since the music repeats) whatever it says about hearing speech.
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

// The voiced sound among the sounding frames, in steps of 20 ms: only
// stretches of two steps or more count as voiced (a chord or a noise meets a
// voice's pitch in single steps now and then).
struct Voicing {
    int voiced_ms = 0;  // voiced stretches
    int voice_ms = 0;      // stretches whose pitch glides from step to step, as a voice's does
    int held_ms = 0;       // voiced steps whose pitch a neighbouring step holds, as a note does
    int held_span_ms = 0;  // from the first of them to the last
};

// Measures the voicing; the count stops once voice_ms reaches `enough_ms`
// (the others are then counts so far).
Voicing measure_voicing(std::span<const float> samples, int enough_ms);

// Notes held with no voice over them: an instrument, not a speaker. Notes
// come again and again, while a synthetic voice may hold its pitch through
// a single word ("Du", 340 ms held over 360 ms).
inline constexpr int min_voice_ms = 100;  // one short word over music gave 160 ms
inline constexpr int min_held_notes_ms = 200;
inline constexpr int min_held_span_ms = 600;
inline bool plays_notes(const Voicing& voicing) {
    return voicing.voice_ms < min_voice_ms && voicing.held_ms >= min_held_notes_ms &&
           voicing.held_span_ms >= min_held_span_ms;
}

// So many held notes that the audio is music whatever the model says about
// it (recorded and synthetic speech, alone or over music, held at most
// 340 ms where no voice was found).
inline constexpr int min_music_ms = 500;
inline bool plays_music(const Voicing& voicing) {
    return plays_notes(voicing) && voicing.held_ms >= min_music_ms;
}

}  // namespace transcribe_impl::whisper
