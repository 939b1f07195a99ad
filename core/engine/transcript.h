/*
 * Owned copies of what a transcription session's last run produced: the full and raw text,
 * per-segment, per-word and per-token records, speaker segments, an optional detected language and
 * timing bytes. collect_transcript gathers all of these into one Transcript value, which stays
 * usable after the session changes or goes away.
 */
#pragma once
// Everything a run left in its session, copied into owned memory.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transcribe.h"

namespace vox {

struct Segment {
    std::string text;
    // Fixed-size byte blocks kept exactly as copied; nothing in this header gives them further
    // structure.
    std::array<std::uint8_t, 32> figures{};
    std::int32_t speaker = 0;
};

struct Word {
    std::string text;
    std::array<std::uint8_t, 16> times{};
    std::array<std::uint8_t, 8> figures{};
    std::int32_t n_tokens = 0;
};

struct Token {
    std::string text;
    std::int32_t id = 0;
    float probability = 0;
    std::array<std::uint8_t, 16> times{};
    std::array<std::uint8_t, 8> figures{};
};

struct SpeakerSegment {
    std::array<std::uint8_t, 16> times{};
    std::int32_t speaker = 0;
    float confidence = 0;
};

struct Timings {
    std::array<std::uint8_t, 16> figures{};
};

struct Transcript {
    std::string full_text;
    std::string raw_text;
    std::vector<Segment> segments;
    std::vector<SpeakerSegment> speaker_segments;
    std::vector<Word> words;
    std::vector<Token> tokens;
    // Empty when the run reported no language; otherwise the session's own tag.
    std::optional<std::string> detected_language;
    Timings timings;
    std::uint8_t timestamp_kind = 0;
};

// Reads the results of the session's last run; never fails.
Transcript collect_transcript(const transcribe_session* session);

}  // namespace vox
