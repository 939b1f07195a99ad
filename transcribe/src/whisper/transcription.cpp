#include "whisper/transcription.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace transcribe_impl::whisper {

bool needs_fallback(const WindowResult& result, const Thresholds& thresholds) {
    return result.compression_ratio > thresholds.compression_ratio ||
           result.avg_log_probability < thresholds.log_probability;
}

bool is_silence(const WindowResult& result, const Thresholds& thresholds) {
    return result.no_speech_probability > thresholds.no_speech && (result.unvoiced || result.invented);
}

namespace {

// Every window moves on by at least this much, whatever timestamps the
// model writes, so that the work stays bounded by the audio's length. A
// window that ends at a pause the splitter chose moves on to that pause,
// however near: the audio before it may hold words.
constexpr int min_advance_frames = 100;

// A segment whose text is far too short for the sound it claims: the model
// ran one text over several sentences, as it does when a speaker says the
// same sentence again and again (one copy covering all of them). Speech
// gives 3 to 5 tokens a second of sound; a text of fewer than 2 over at
// least 3 s of sound is ended at the pause where it most likely stops, and
// the next window decodes the rest.
constexpr int overlong_min_sounding_frames = 300;
constexpr int overlong_tokens_per_second = 2;
constexpr int typical_tokens_per_second = 3;
constexpr int fastest_tokens_per_second = 8;
constexpr int min_pause_frames = 20;

// The middle of the pause in [first, last) nearest to where `tokens` text
// tokens spoken at a typical pace from `first` would end (but not before
// they could end at the fastest pace), for a segment whose text is too
// short for its sound; nothing otherwise.
std::optional<int> pause_ending(std::span<const std::uint8_t> sounding, int first, int last, int tokens) {
    last = std::min(last, static_cast<int>(sounding.size()));
    if (first < 0 || last - first < overlong_min_sounding_frames) return std::nullopt;
    const auto begin = sounding.begin() + first, end = sounding.begin() + last;
    const auto sound = static_cast<int>(std::count(begin, end, std::uint8_t{1}));
    if (sound < overlong_min_sounding_frames || tokens * frames_per_second >= sound * overlong_tokens_per_second) {
        return std::nullopt;
    }
    const int earliest = first + tokens * frames_per_second / fastest_tokens_per_second;
    const int expected = first + tokens * frames_per_second / typical_tokens_per_second;
    std::optional<int> best;
    for (int i = first; i < last;) {
        if (sounding[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        const int pause = i;
        while (i < last && sounding[static_cast<std::size_t>(i)] == 0) ++i;
        const int middle = (pause + i) / 2;
        if (pause == first || i == last || i - pause < min_pause_frames || middle < earliest) continue;
        if (!best || std::abs(middle - expected) < std::abs(*best - expected)) best = middle;
    }
    return best;
}

// Where the next window starts, in frames after this one's start.
struct Advance {
    int frames = 0;
    bool at_pause = false;  // a segment too short for its sound was ended there
};

// A window that starts inside a sound may cut a word in two, and the model
// then leaves out the sentence it begins. The next window starts at the
// pause before the sound, when one lies at most half a second before it.
int before_sound(std::span<const std::uint8_t> sounding, int seek, int advance) {
    constexpr int max_back_frames = 50;
    const int at = seek + advance;
    if (at <= 0 || at >= static_cast<int>(sounding.size()) || sounding[static_cast<std::size_t>(at)] == 0) {
        return advance;
    }
    for (int back = 1; back <= max_back_frames && at - back > seek; ++back) {
        if (sounding[static_cast<std::size_t>(at - back)] == 0) return advance - back;
    }
    return advance;
}

class WindowSplitter {
public:
    WindowSplitter(const SpecialTokens& special, const TranscriptionSetup& setup, const WindowDecoder& decoder,
                   Transcript& transcript)
        : tb_(special.timestamp_begin), setup_(setup), decoder_(decoder), transcript_(transcript) {}

    // Adds the window's complete segments and returns where the next window
    // starts.
    Advance split(const WindowResult& result, const WindowRequest& request) {
        previous_window_ = {window_begin_, transcript_.segments.size()};
        window_begin_ = transcript_.segments.size();
        const Advance advance = add_segments(result, request);
        drop_rewritten();
        return advance;
    }

private:
    Advance add_segments(const WindowResult& result, const WindowRequest& request) {
        const std::vector<DecodedToken>& tokens = result.tokens;
        const std::size_t n = tokens.size();
        auto is_timestamp = [&](std::size_t i) { return tokens[i].id >= tb_; };
        std::vector<std::size_t> slices;
        for (std::size_t i = 1; i < n; ++i) {
            if (is_timestamp(i) && is_timestamp(i - 1)) slices.push_back(i);
        }
        const bool single_timestamp_ending = n >= 2 && !is_timestamp(n - 2) && is_timestamp(n - 1);
        if (slices.empty()) return whole_window(result, request);
        if (single_timestamp_ending) slices.push_back(n);
        std::size_t last = 0;
        for (std::size_t cut : slices) {
            const int start = timestamp(tokens[last]) * frames_per_timestamp;
            const int end = timestamp(tokens[cut - 1]) * frames_per_timestamp;
            if (const auto pause = add_frames(result, request.seek, last, cut, start, end)) return {*pause, true};
            last = cut;
        }
        const int end = timestamp(tokens[last - 1]) * frames_per_timestamp;
        if (single_timestamp_ending) return ending_at(end, result, request);
        return {end, false};
    }

    int timestamp(const DecodedToken& token) const { return token.id - tb_; }

    // No pair of timestamps: the whole window is one segment, ending at its
    // last timestamp when the model gave one.
    Advance whole_window(const WindowResult& result, const WindowRequest& request) {
        int end = request.frames;
        bool closed = false;
        for (auto it = result.tokens.rbegin(); it != result.tokens.rend(); ++it) {
            if (it->id >= tb_) {
                closed = timestamp(*it) > 0;
                if (closed) end = timestamp(*it) * frames_per_timestamp;
                break;
            }
        }
        const int start = !result.tokens.empty() && result.tokens.front().id >= tb_
                              ? timestamp(result.tokens.front()) * frames_per_timestamp
                              : 0;
        if (const auto pause = add_frames(result, request.seek, 0, result.tokens.size(), start, end)) {
            return {*pause, true};
        }
        return closed ? ending_at(end, result, request) : Advance{request.frames, false};
    }

    // The text ended at `end`, with nothing written after it in the window:
    // the model says nothing more is said there, and the next window starts
    // after this one, unless the text was cut at a loop, which leaves the
    // rest unwritten: then it starts at `end`. Sound after `end` is no sign
    // of words left unwritten: the model's timestamps may run slower than
    // the words (eight words 1.35 s apart written one a second), and a window
    // started there wrote the words at its end again.
    static Advance ending_at(int end, const WindowResult& result, const WindowRequest& request) {
        return result.repeating ? Advance{end, false} : Advance{request.frames, false};
    }

    // Adds the tokens [begin, end) as a segment from start_frame to
    // end_frame of the window. A segment whose text cannot fill that much
    // sound ends at a pause instead; the pause, in frames from the window's
    // start, is returned, and the next window starts there.
    std::optional<int> add_frames(const WindowResult& result, int seek, std::size_t begin, std::size_t end,
                                  int start_frame, int end_frame) {
        Segment segment;
        segment.tokens.assign(result.tokens.begin() + static_cast<std::ptrdiff_t>(begin),
                              result.tokens.begin() + static_cast<std::ptrdiff_t>(end));
        const auto text_tokens = static_cast<int>(std::count_if(segment.tokens.begin(), segment.tokens.end(),
                                                                [&](const DecodedToken& t) { return t.id < tb_; }));
        if (text_tokens == 0) return std::nullopt;
        const auto pause = pause_ending(setup_.sounding, seek + start_frame, seek + end_frame, text_tokens);
        if (pause) end_frame = *pause - seek;
        const std::int64_t last_frame = setup_.content_frames;
        segment.t0_ms = std::min<std::int64_t>(seek + start_frame, last_frame) * ms_per_frame;
        segment.t1_ms = std::min<std::int64_t>(seek + std::max(start_frame, end_frame), last_frame) * ms_per_frame;
        // A window may start a little before the end of the text before it
        // (at the pause before a sound); the segments still follow each other.
        if (!transcript_.segments.empty()) {
            segment.t0_ms = std::max(segment.t0_ms, transcript_.segments.back().t1_ms);
            segment.t1_ms = std::max(segment.t1_ms, segment.t0_ms);
        }
        segment.avg_log_probability = result.avg_log_probability;
        segment.no_speech_probability = result.no_speech_probability;
        transcript_.segments.push_back(std::move(segment));
        if (pause) return end_frame;
        return std::nullopt;
    }

    // The model sometimes starts a window with its second sentence, placed
    // at the window's start: its text then runs ahead of its audio, and the
    // next window, starting at its last timestamp, writes the window's last
    // sentences again, often in other words ("... hat 20 Min." then "... hat
    // 20 Minuten Verspätung."). The longest run of this window's first
    // segments that says again what the window before's last ones said, each
    // over a sound that differs from its earlier copy's, was written twice,
    // and one copy goes: the one with fewer words, and of two as long the
    // new one. A speaker's own repeats sound alike and stay.
    void drop_rewritten() {
        std::vector<Segment>& segments = transcript_.segments;
        const std::size_t earlier = previous_window_.second - previous_window_.first;
        const std::size_t added = segments.size() - window_begin_;
        for (std::size_t k = std::min(earlier, added); k > 0; --k) {
            bool rewritten = true, once_word_for_word = false;
            std::size_t earlier_tokens = 0, new_tokens = 0;
            for (std::size_t i = 0; i < k && rewritten; ++i) {
                const Segment& first = segments[window_begin_ - k + i];
                const Segment& again = segments[window_begin_ + i];
                const std::vector<int> a = text_of(first), b = text_of(again);
                once_word_for_word = once_word_for_word || a == b;
                rewritten = says_again(a, b) && !sounds_alike(first, again);
                earlier_tokens += a.size();
                new_tokens += b.size();
            }
            if (!rewritten || !once_word_for_word) continue;
            const auto begin = segments.begin() + static_cast<std::ptrdiff_t>(window_begin_);
            if (new_tokens > earlier_tokens) {
                segments.erase(begin - static_cast<std::ptrdiff_t>(k), begin);
                window_begin_ -= k;
            } else {
                segments.erase(begin, begin + static_cast<std::ptrdiff_t>(k));
            }
            return;
        }
        if (earlier > 0 && added > 0) drop_rewritten_tail();
    }

    // The model's timestamps may also end a segment before its last words
    // are said (a window's sentences placed a whole second apart, the last
    // one closed at 27 s while its "sind." ran to 27.8 s): the next window
    // starts there, and its first segment writes those words again. A first
    // segment that says nothing but the last words of the window before's
    // last segment goes, unless the sound before that segment's end sounds
    // like it: a speaker who said the words twice.
    void drop_rewritten_tail() {
        std::vector<Segment>& segments = transcript_.segments;
        const Segment& earlier = segments[window_begin_ - 1];
        const Segment& again = segments[window_begin_];
        const std::vector<int> a = text_of(earlier), b = text_of(again);
        const bool says_its_end =
            !b.empty() && b.size() < a.size() && std::equal(b.rbegin(), b.rend(), a.rbegin());
        if (!says_its_end) return;
        const std::int64_t length = again.t1_ms - again.t0_ms;
        const std::int64_t said_before = std::max(earlier.t0_ms, earlier.t1_ms - length);
        if (length > 0 && sounds_alike(said_before, earlier.t1_ms, again.t0_ms, again.t1_ms)) return;
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(window_begin_));
    }

    // Whether `b` says what `a` said, in the same or in other words: 60 % of
    // the tokens of both or more lie on their longest common subsequence.
    static bool says_again(const std::vector<int>& a, const std::vector<int>& b) {
        if (a.empty() || b.empty()) return a == b;
        std::vector<std::size_t> row(b.size() + 1, 0);
        for (const int token : a) {
            std::size_t diagonal = 0;
            for (std::size_t j = 0; j < b.size(); ++j) {
                const std::size_t above = row[j + 1];
                row[j + 1] = token == b[j] ? diagonal + 1 : std::max(row[j], above);
                diagonal = above;
            }
        }
        return 10 * row.back() >= 3 * (a.size() + b.size());
    }

    bool sounds_alike(const Segment& a, const Segment& b) const {
        return sounds_alike(a.t0_ms, a.t1_ms, b.t0_ms, b.t1_ms);
    }

    // The stretches [a0, a1) and [b0, b1), in milliseconds.
    bool sounds_alike(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) const {
        const auto frame = [](std::int64_t ms) { return static_cast<int>(ms / ms_per_frame); };
        return decoder_.sounds_alike(frame(a0), frame(a1), frame(b0), frame(b1));
    }

    std::vector<int> text_of(const Segment& segment) const {
        std::vector<int> ids;
        for (const DecodedToken& token : segment.tokens) {
            if (token.id < tb_) ids.push_back(token.id);
        }
        return ids;
    }

    int tb_;
    const TranscriptionSetup& setup_;
    const WindowDecoder& decoder_;
    Transcript& transcript_;
    std::size_t window_begin_ = 0;
    std::pair<std::size_t, std::size_t> previous_window_;  // its segments in the transcript
};

// Every window is prompted with the run's terms alone (as many of the last
// as fit), never with the text of the window before: the model copies a
// prompt's sentences into the next window in place of what was said there,
// most of all under beam search (a 56 s dictation of ten read sentences lost
// one that way). Without it the word error rates of German passages stayed
// the same (21 % against 19 %, and 40 % against 41 % in other voices).
std::span<const int> window_prompt(const TranscriptionSetup& setup) {
    const std::span<const int> terms = setup.vocabulary_prompt;
    const std::size_t room = static_cast<std::size_t>(std::max(setup.max_prompt, 0));
    return terms.last(std::min(terms.size(), room));
}

std::uint64_t count_text_tokens(const Transcript& transcript, int tb) {
    std::uint64_t n = 0;
    for (const Segment& segment : transcript.segments) {
        for (const DecodedToken& token : segment.tokens) n += token.id < tb ? 1 : 0;
    }
    return n;
}

// Keeps the first `limit` text tokens; later segments and tokens go.
void cut_to_limit(Transcript& transcript, int tb, std::uint64_t limit) {
    std::uint64_t n = 0;
    for (std::size_t s = 0; s < transcript.segments.size(); ++s) {
        auto& tokens = transcript.segments[s].tokens;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].id < tb && ++n > limit) {
                tokens.resize(i);
                transcript.segments.resize(s + 1);
                transcript.truncated = true;
                return;
            }
        }
    }
}

void add_partial(Transcript& transcript, const WindowResult& result, const WindowRequest& request, int tb) {
    Segment segment;
    for (const DecodedToken& token : result.tokens) {
        if (token.id < tb) segment.tokens.push_back(token);
    }
    if (segment.tokens.empty()) return;
    segment.t0_ms = static_cast<std::int64_t>(request.seek) * ms_per_frame;
    segment.t1_ms = static_cast<std::int64_t>(request.seek + request.frames) * ms_per_frame;
    transcript.segments.push_back(std::move(segment));
}

}  // namespace

Transcript transcribe_windows(WindowDecoder& decoder, const SpecialTokens& special, const TranscriptionSetup& setup) {
    Transcript transcript;
    WindowSplitter splitter(special, setup, decoder, transcript);
    const std::span<const int> prompt = window_prompt(setup);
    int seek = 0;
    while (seek < setup.content_frames) {
        const WindowRequest request{seek, std::min(setup.window_frames, setup.content_frames - seek), prompt};
        const WindowResult result = decoder.decode(request);
        if (result.aborted) {
            add_partial(transcript, result, request, special.timestamp_begin);
            transcript.aborted = true;
            break;
        }
        if (result.silent) {
            seek += request.frames;
            continue;
        }
        const Advance advance = splitter.split(result, request);
        const int moved = advance.at_pause ? advance.frames
                                           : std::max(before_sound(setup.sounding, seek, advance.frames),
                                                      std::min(min_advance_frames, request.frames));
        seek += moved;
        if (count_text_tokens(transcript, special.timestamp_begin) > setup.max_tokens) {
            cut_to_limit(transcript, special.timestamp_begin, setup.max_tokens);
            break;
        }
    }
    return transcript;
}

}  // namespace transcribe_impl::whisper
