#pragma once
// Long audio, window after window: each window of up to 30 s starts where
// the last complete segment of the previous one ended (by its closing
// timestamp), so that a word cut at a window's edge is decoded again whole
// in the next window rather than lost or doubled.
#include <cstdint>
#include <span>
#include <vector>

#include "whisper/model_layout.h"

namespace transcribe_impl::whisper {

struct DecodedToken {
    int id = 0;
    float probability = 0;
    float log_probability = 0;
};

// What decoding one window gave: the chosen tokens (timestamps included, the
// end token not) and the measures the fall-backs look at.
struct WindowResult {
    std::vector<DecodedToken> tokens;
    float avg_log_probability = 0;
    float no_speech_probability = 0;
    float temperature = 0;
    double compression_ratio = 0;
    bool aborted = false;  // tokens then hold what was decoded so far
    // Decoding stopped in a loop and cut it off where it began: inside a
    // segment all copies of the repeating run but one went, or a segment that
    // repeated the one before over other sounds went. The rest is judged like
    // any other text.
    bool repeating = false;
    // The window holds no speech: its audio cannot hold any (then it is not
    // decoded), or the model leans towards hearing none and the rest agrees.
    // The result is dropped.
    bool silent = false;
    // Measured only where the model leans towards hearing no speech: the
    // window's sounding audio is hardly voiced (breath, clicks, coughs) or
    // holds notes with no voice over them (music), and the text is one of
    // the model's known inventions over such sounds.
    bool unvoiced = false;
    bool invented = false;
};

struct WindowRequest {
    int seek = 0;                 // first mel frame of the window
    int frames = 0;               // mel frames of audio in it, at most a full window
    std::span<const int> prompt;  // text tokens that come before it
};

class WindowDecoder {
public:
    virtual ~WindowDecoder() = default;
    virtual WindowResult decode(const WindowRequest& request) = 0;
    // Whether the audio of [b_begin, b_end) sounds like that of [a_begin,
    // a_end) said again (mel frames of the whole audio); a decoder that
    // cannot tell answers yes.
    virtual bool sounds_alike(int a_begin, int a_end, int b_begin, int b_end) const {
        (void)a_begin, (void)a_end, (void)b_begin, (void)b_end;
        return true;
    }
};

struct Thresholds {
    float log_probability = -1.0f;
    float no_speech = 0.6f;
    double compression_ratio = 2.4;
};

// Whether a window's text is bad enough to decode it again hotter: it goes
// round, or the model is unsure of it.
bool needs_fallback(const WindowResult& result, const Thresholds& thresholds);
// Whether a window holds no speech: the model finds no speech likely, and
// either the sound is not voiced or the text is one of the model's known
// inventions over non-speech. Neither a loop nor unsure text tells silence
// from speech: the model loops over clearly spoken repeated sentences, and
// its no-speech probability passes 0.6 on clear sentences of a synthetic or
// an unusual voice, whose words would otherwise vanish.
bool is_silence(const WindowResult& result, const Thresholds& thresholds);

struct Segment {
    std::int64_t t0_ms = 0;
    std::int64_t t1_ms = 0;
    std::vector<DecodedToken> tokens;  // text tokens and its timestamps
    float avg_log_probability = 0;
    float no_speech_probability = 0;
};

struct Transcript {
    std::vector<Segment> segments;
    bool aborted = false;
    bool truncated = false;  // the token limit was reached
};

inline constexpr int frames_per_second = 100;  // mel frames
inline constexpr int frames_per_timestamp = 2;
inline constexpr int ms_per_frame = 10;

struct TranscriptionSetup {
    int content_frames = 0;  // mel frames of the given audio
    // Per mel frame of the audio, 1 where it sounds and 0 in pauses
    // (sounding_frames); empty when not known.
    std::span<const std::uint8_t> sounding;
    int window_frames = 3000;                // mel frames the encoder can take: 30 s
    std::span<const int> vocabulary_prompt;  // the run's terms as tokens
    int max_prompt = 0;                      // tokens of prompt the decoder has room for
    std::uint32_t max_tokens = UINT32_MAX;   // text tokens the caller wants at most
    Thresholds thresholds;
};

Transcript transcribe_windows(WindowDecoder& decoder, const SpecialTokens& special, const TranscriptionSetup& setup);

}  // namespace transcribe_impl::whisper
