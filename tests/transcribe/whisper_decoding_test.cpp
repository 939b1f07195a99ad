// Decoding without a model: the token rules, the repetition measure, and
// the window-after-window logic driven by a scripted window decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <string>

#include "whisper/compression_ratio.h"
#include "whisper/speech_presence.h"
#include "whisper/token_filter.h"
#include "whisper/token_loop.h"
#include "whisper/transcription.h"

namespace vox {
namespace {

using namespace transcribe_impl::whisper;

constexpr int n_vocab = 400;
constexpr int eot = 300;
constexpr int tb = 311;  // first timestamp
constexpr float forbidden = -std::numeric_limits<float>::infinity();

Model rules_model() {
    Model model;
    model.hparams.n_vocab = n_vocab;
    model.special = {eot, 301, 302, 303, 304, 305, 306, 307, tb, 308};
    model.vocabulary.suppress = {'#'};
    model.vocabulary.suppress_at_begin = {};
    return model;
}

// Text tokens likelier than the timestamps unless a test says otherwise.
std::vector<float> filtered(const TokenFilter& filter, std::vector<int> sampled, float text = 1.0f,
                            float timestamps = -10.0f) {
    std::vector<float> logits(n_vocab, text);
    for (int id = tb; id < n_vocab; ++id) logits[id] = timestamps;
    filter.apply(logits.data(), sampled);
    return logits;
}

TEST(WhisperTokenFilter, TimestampGrammar) {
    const Model model = rules_model();
    const TokenFilter filter(model, {' '}, true);

    auto first = filtered(filter, {});
    EXPECT_EQ(first['a'], forbidden) << "a window begins with a timestamp";
    EXPECT_EQ(first[eot], forbidden);
    EXPECT_NE(first[tb], forbidden);
    EXPECT_NE(first[tb + TokenFilter::max_initial_timestamp], forbidden);
    EXPECT_EQ(first[tb + TokenFilter::max_initial_timestamp + 1], forbidden) << "not later than 1 s";

    auto opened = filtered(filter, {tb + 3});
    EXPECT_NE(opened['a'], forbidden);
    EXPECT_EQ(opened[tb + 9], forbidden) << "text follows an opening timestamp";

    auto in_text = filtered(filter, {tb + 3, 'a'});
    EXPECT_EQ(in_text[tb + 3], forbidden) << "a closing timestamp lies after the opening one";
    EXPECT_NE(in_text[tb + 4], forbidden);
    EXPECT_NE(in_text[eot], forbidden);

    auto closed = filtered(filter, {tb + 3, 'a', tb + 7});
    EXPECT_EQ(closed['a'], forbidden) << "after a closing timestamp: the next opening one or the end";
    EXPECT_NE(closed[eot], forbidden);
    EXPECT_NE(closed[tb + 7], forbidden) << "the next segment may start where this one ended";
    EXPECT_EQ(closed[tb + 6], forbidden);

    auto paired = filtered(filter, {tb + 3, 'a', tb + 7, tb + 7});
    EXPECT_EQ(paired[tb + 8], forbidden);
    EXPECT_NE(paired['b'], forbidden);
}

TEST(WhisperTokenFilter, NeverProducedTokens) {
    const Model model = rules_model();
    const TokenFilter filter(model, {' '}, true);
    auto logits = filtered(filter, {tb, 'a'});
    EXPECT_EQ(logits['#'], forbidden) << "the model's suppress list";
    for (int id = eot + 1; id < tb; ++id) EXPECT_EQ(logits[id], forbidden) << id;
    EXPECT_NE(logits[' '], forbidden) << "a blank is refused only at the start";
    EXPECT_NE(logits[eot], forbidden);
}

TEST(WhisperTokenFilter, LikelyTimestampsComeFirst) {
    const Model model = rules_model();
    const TokenFilter filter(model, {}, false);
    // Every timestamp a little less likely than the best text token, but
    // all of them together far more likely.
    auto logits = filtered(filter, {tb, 'a'}, 0.0f, -1.0f);
    EXPECT_EQ(logits['b'], forbidden);
    EXPECT_NE(logits[tb + 20], forbidden);
    auto text_wins = filtered(filter, {tb, 'a'}, 0.0f, -10.0f);
    EXPECT_NE(text_wins['b'], forbidden);
}

TEST(WhisperCompressionRatio, RepetitionStandsOut) {
    EXPECT_LT(compression_ratio(" Guten Morgen, wie geht es dir? Mir geht es gut, danke der Nachfrage."), 1.5);
    EXPECT_LT(compression_ratio(" Ja."), 1.0);
    // zlib makes 1.65 of it: the measure follows it on long text too.
    const double long_text = compression_ratio(
        " And Mr. John Dashwood had then leisure to consider how much there might be prudently in his power to do "
        "for them. He was not an ill-disposed young man. Unless to be rather cold-hearted and rather selfish is to be "
        "ill-disposed. Had he married a more amiable woman, he might have been made still more respectable than he "
        "was. He might even have been made amiable himself.");
    EXPECT_GT(long_text, 1.55);
    EXPECT_LT(long_text, 1.75);
    std::string loop;
    for (int i = 0; i < 20; ++i) loop += " Danke.";
    EXPECT_GT(compression_ratio(loop), 2.4);
    EXPECT_EQ(compression_ratio(""), 0.0);
}

// A long text whose bytes get rarer by a constant factor, as a hostile
// vocabulary can make the decoder write: its Huffman codes grow far past
// the 15 bits deflate allows.
TEST(WhisperCompressionRatio, SkewedTextKeepsDeflatesCodeLengths) {
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    std::string text;
    for (int i = 0; i < 1'000'000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const int rarity = std::countr_zero(x | (1ull << 50));
        text += static_cast<char>(std::min(255, 5 * rarity + static_cast<int>((x >> 58) % 5)));
    }
    // zlib makes 1.63 of it.
    const double ratio = compression_ratio(text);
    EXPECT_GT(ratio, 1.55);
    EXPECT_LT(ratio, 1.70);
}

TEST(WhisperSpeechPresence, SteadyNoiseAndSilenceHoldNoSpeech) {
    std::mt19937 random(1);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> steady(32000), drifting(32000), speechlike(32000);
    float walk = 0;
    for (std::size_t i = 0; i < steady.size(); ++i) {
        steady[i] = 0.01f * normal(random);
        walk = 0.99f * walk + 0.01f * normal(random);  // brown-like: loudness wanders, but slowly
        drifting[i] = walk;
        speechlike[i] = steady[i] * ((i / 2400) % 2 == 0 ? 30.0f : 1.0f);
    }
    EXPECT_LT(loudness_spread_db(steady), 3.0f);
    EXPECT_LT(loudness_spread_db(drifting), min_speech_spread_db);
    EXPECT_GT(loudness_spread_db(speechlike), 25.0f) << "syllables and pauses";
    EXPECT_EQ(loudness_spread_db(std::vector<float>(32000, 0.0f)), 0.0f);
    EXPECT_EQ(loudness_spread_db(std::vector<float>(399, 1.0f)), 0.0f) << "shorter than a frame";
    EXPECT_FALSE(may_hold_speech(steady));
    EXPECT_TRUE(may_hold_speech(speechlike));
}

TEST(WhisperTokenLoop, LoopsAreSpottedAsTheyStart) {
    auto repeat = [](std::vector<int> head, const std::vector<int>& run, int copies) {
        for (int i = 0; i < copies; ++i) head.insert(head.end(), run.begin(), run.end());
        return head;
    };
    const struct {
        std::vector<int> tokens;
        int repeated;
    } cases[] = {
        {repeat({1, 2, 3}, {7}, 16), 15},              // one token, sixteen times
        {repeat({1, 2, 3}, {7}, 15), 0},               // fifteen: not yet
        {repeat({1}, {5, 6, 7, 8}, 4), 12},            // four copies of four
        {repeat({1}, {5, 6, 7, 8, 9}, 3), 0},          // three copies are speech, not a loop
        {repeat({}, {3, 4}, 8), 14},                   // two tokens, eight times
        {repeat({}, std::vector<int>(40, 9), 1), 15},  // found by the shortest period
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 0},
        {{}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(repeated_tail(c.tokens), c.repeated) << c.tokens.size();
}

class ScriptedWindows final : public WindowDecoder {
public:
    WindowResult decode(const WindowRequest& request) override {
        requests.push_back({request.seek, request.frames, {request.prompt.begin(), request.prompt.end()}});
        WindowResult result = script.front();
        script.pop_front();
        return result;
    }

    struct Seen {
        int seek, frames;
        std::vector<int> prompt;
    };
    std::deque<WindowResult> script;
    std::vector<Seen> requests;
};

WindowResult window(std::vector<int> ids, float temperature = 0.0f) {
    WindowResult result;
    for (int id : ids) result.tokens.push_back({id, 0.9f, std::log(0.9f)});
    result.avg_log_probability = -0.1f;
    result.no_speech_probability = 0.01f;
    result.temperature = temperature;
    return result;
}

std::string texts(const Transcript& transcript) {
    std::string out;
    for (const Segment& segment : transcript.segments) {
        out += "[" + std::to_string(segment.t0_ms) + "-" + std::to_string(segment.t1_ms) + "]";
        for (const DecodedToken& token : segment.tokens) {
            if (token.id < tb) out += static_cast<char>(token.id);
        }
    }
    return out;
}

const SpecialTokens special{eot, 301, 302, 303, 304, 305, 306, 307, tb, 308};

TEST(WhisperWindows, ShortAudioIsOneWindow) {
    ScriptedWindows windows;
    windows.script = {window({tb, 'a', 'b', tb + 75})};
    TranscriptionSetup setup;
    setup.content_frames = 500;
    const Transcript transcript = transcribe_windows(windows, special, setup);
    EXPECT_EQ(texts(transcript), "[0-1500]ab");
    ASSERT_EQ(windows.requests.size(), 1u);
    EXPECT_EQ(windows.requests[0].frames, 500);
}

TEST(WhisperWindows, LongAudioSeeksToTheLastCompleteSegment) {
    ScriptedWindows windows;
    // The first window's last segment is cut off by the window's end: it is
    // decoded again, whole, from its start in the second window.
    windows.script = {window({tb, 'a', tb + 500, tb + 500, 'b', tb + 1000, tb + 1000, 'c'}),
                      window({tb, 'c', 'd', tb + 600})};
    const std::vector<int> terms = {'T'};
    TranscriptionSetup setup;
    setup.content_frames = 4500;
    setup.vocabulary_prompt = terms;
    setup.max_prompt = 223;
    const Transcript transcript = transcribe_windows(windows, special, setup);
    EXPECT_EQ(texts(transcript), "[0-10000]a[10000-20000]b[20000-32000]cd");
    ASSERT_EQ(windows.requests.size(), 2u);
    EXPECT_EQ(windows.requests[0].seek, 0);
    EXPECT_EQ(windows.requests[0].frames, 3000);
    EXPECT_EQ(windows.requests[0].prompt, terms);
    EXPECT_EQ(windows.requests[1].seek, 2000);
    EXPECT_EQ(windows.requests[1].frames, 2500);
    EXPECT_EQ(windows.requests[1].prompt, (std::vector<int>{'T', tb, 'a', tb + 500, tb + 500, 'b', tb + 1000}));
}

TEST(WhisperWindows, WindowsWithoutPairsMoveOnByAWholeWindow) {
    ScriptedWindows windows;
    windows.script = {window({tb, 'a', 'b'}), window({tb + 10, 'c', tb + 40})};
    TranscriptionSetup setup;
    setup.content_frames = 3100;
    const Transcript transcript = transcribe_windows(windows, special, setup);
    EXPECT_EQ(texts(transcript), "[0-30000]ab[30200-30800]c");
    EXPECT_EQ(windows.requests[1].seek, 3000);
}

TEST(WhisperWindows, SilenceIsDroppedAndHotResultsAreNotAPrompt) {
    ScriptedWindows windows;
    WindowResult silence = window({tb, 'x', tb + 20});
    silence.no_speech_probability = 0.9f;
    silence.avg_log_probability = -1.5f;
    windows.script = {silence, window({tb, 'a', tb + 20}, 0.8f), window({tb, 'b', tb + 20})};
    TranscriptionSetup setup;
    setup.content_frames = 9000;
    setup.max_prompt = 223;
    const Transcript transcript = transcribe_windows(windows, special, setup);
    EXPECT_EQ(texts(transcript), "[30000-30400]a[60000-60400]b");
    ASSERT_EQ(windows.requests.size(), 3u);
    EXPECT_TRUE(windows.requests[1].prompt.empty());
    EXPECT_TRUE(windows.requests[2].prompt.empty()) << "decoded at 0.8: not conditioned on";
}

TEST(WhisperWindows, AbortKeepsTheTextSoFar) {
    ScriptedWindows windows;
    WindowResult cut = window({tb, 'b', 'c'});
    cut.aborted = true;
    windows.script = {window({tb, 'a', tb + 20}), cut};
    TranscriptionSetup setup;
    setup.content_frames = 6000;
    const Transcript transcript = transcribe_windows(windows, special, setup);
    EXPECT_TRUE(transcript.aborted);
    EXPECT_EQ(texts(transcript), "[0-400]a[30000-60000]bc");
}

TEST(WhisperWindows, TokenLimitCutsTheText) {
    ScriptedWindows windows;
    windows.script = {window({tb, 'a', 'b', 'c', tb + 20})};
    TranscriptionSetup setup;
    setup.content_frames = 100;
    setup.max_tokens = 2;
    const Transcript transcript = transcribe_windows(windows, special, setup);
    EXPECT_TRUE(transcript.truncated);
    EXPECT_EQ(texts(transcript), "[0-400]ab");
}

TEST(WhisperWindows, FallbackAndSilenceDecisions) {
    const Thresholds thresholds;
    WindowResult r = window({tb});
    EXPECT_FALSE(needs_fallback(r, thresholds));
    r.compression_ratio = 3.0;
    EXPECT_TRUE(needs_fallback(r, thresholds)) << "a loop";
    r.compression_ratio = 1.0;
    r.avg_log_probability = -1.2f;
    EXPECT_TRUE(needs_fallback(r, thresholds)) << "guesswork";
    EXPECT_FALSE(is_silence(r, thresholds));
    r.avg_log_probability = -0.2f;
    r.repeating = true;
    EXPECT_FALSE(needs_fallback(r, thresholds)) << "a loop stopped and kept once is text like any other";
    r.repeating = false;
    r.avg_log_probability = -1.2f;
    r.no_speech_probability = 0.7f;
    EXPECT_FALSE(needs_fallback(r, thresholds)) << "no speech is not decoded again";
    EXPECT_TRUE(is_silence(r, thresholds));
    r.avg_log_probability = -0.5f;
    EXPECT_FALSE(is_silence(r, thresholds)) << "confident text is kept despite the no-speech probability";
    r.compression_ratio = 3.0;
    EXPECT_TRUE(is_silence(r, thresholds)) << "a confident loop where the model hears no speech";
    r.compression_ratio = 1.0;
    r.repeating = true;
    EXPECT_TRUE(is_silence(r, thresholds)) << "also when it was stopped as it began";
    r = window({tb});
    r.no_sound = true;
    EXPECT_TRUE(is_silence(r, thresholds));
}

}  // namespace
}  // namespace vox
