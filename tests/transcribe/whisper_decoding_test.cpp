// Decoding without a model: the token rules, the repetition measure, and
// the window-after-window logic driven by a scripted window decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "whisper/compression_ratio.h"
#include "whisper/dc_offset.h"
#include "whisper/known_inventions.h"
#include "whisper/run_options.h"
#include "whisper/sound_similarity.h"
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
    const TokenFilter filter(model, model.vocabulary.suppress, {' '}, true);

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
    const TokenFilter filter(model, model.vocabulary.suppress, {' '}, true);
    auto logits = filtered(filter, {tb, 'a'});
    EXPECT_EQ(logits['#'], forbidden) << "the model's suppress list";
    for (int id = eot + 1; id < tb; ++id) EXPECT_EQ(logits[id], forbidden) << id;
    EXPECT_NE(logits[' '], forbidden) << "a blank is refused only at the start";
    EXPECT_NE(logits[eot], forbidden);
}

TEST(WhisperTokenFilter, LikelyTimestampsComeFirst) {
    const Model model = rules_model();
    const TokenFilter filter(model, model.vocabulary.suppress, {}, false);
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

// An offset goes, whatever its size and however it drifts, and the sound
// stays: the loudness and voicing measures see the same audio with and
// without it.
TEST(WhisperDcOffset, OffsetsGoSoundsStay) {
    std::vector<float> speechlike(48000);
    for (std::size_t i = 0; i < speechlike.size(); ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        const float syllables = (i / 2400) % 2 == 0 ? 0.3f : 0.003f;
        speechlike[i] = syllables * std::sin(6.2831853f * 140.0f * t);
    }
    const float spread = loudness_spread_db(speechlike);
    const Voicing voicing = measure_voicing(speechlike, 3000);
    for (const float offset : {0.1f, 0.3f, -0.5f}) {
        std::vector<float> shifted = speechlike;
        for (std::size_t i = 0; i < shifted.size(); ++i) {
            shifted[i] += offset + 0.02f * static_cast<float>(i) / static_cast<float>(shifted.size());
        }
        EXPECT_LT(loudness_spread_db(shifted), min_speech_spread_db) << offset << ": the offset hides the pauses";
        remove_dc_offset(shifted);
        EXPECT_NEAR(loudness_spread_db(shifted), spread, 0.5f) << offset;
        const Voicing shifted_voicing = measure_voicing(shifted, 3000);
        EXPECT_EQ(shifted_voicing.voiced_ms, voicing.voiced_ms) << offset;
        EXPECT_EQ(shifted_voicing.held_ms, voicing.held_ms) << offset;
    }
    // The lowest band the spectrogram resolves keeps its amplitude.
    std::vector<float> low(32000);
    for (std::size_t i = 0; i < low.size(); ++i)
        low[i] = std::sin(6.2831853f * 40.0f * static_cast<float>(i) / 16000.0f);
    remove_dc_offset(low);
    const float peak = *std::max_element(low.begin() + 8000, low.end() - 8000);
    EXPECT_GT(peak, 0.98f);
    std::vector<float> empty;
    remove_dc_offset(empty);
}

// The run's decoding options: the defaults without a record or with one
// fresh from its init function, each field the caller sets, and a reason
// naming the field for every value that cannot be honoured.
TEST(WhisperRunOptions, RecordFieldsAreHonouredOrRefused) {
    const Model model = rules_model();
    transcribe_run_params params{};
    const auto plain = std::get<DecodingOptions>(read_run_options(params, model));
    EXPECT_EQ(plain.beam_size, 8);
    EXPECT_EQ(plain.best_of, 1);
    EXPECT_EQ(plain.temperatures, (std::vector<float>{0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}));
    EXPECT_EQ(plain.suppressed, model.vocabulary.suppress);

    transcribe_whisper_run_ext ext{};
    default_run_options(ext);
    params.whisper = &ext;
    const auto initial = std::get<DecodingOptions>(read_run_options(params, model));
    EXPECT_EQ(initial.temperatures, plain.temperatures) << "the record's defaults are the run's";
    EXPECT_EQ(initial.beam_size, plain.beam_size);
    EXPECT_FLOAT_EQ(static_cast<float>(initial.thresholds.compression_ratio), 2.4f);
    EXPECT_EQ(initial.thresholds.log_probability, plain.thresholds.log_probability);
    EXPECT_EQ(initial.thresholds.no_speech, plain.thresholds.no_speech);
    EXPECT_EQ(initial.length_penalty, plain.length_penalty);
    EXPECT_EQ(initial.suppressed, plain.suppressed);

    ext.beam_size = 1;
    ext.best_of = 3;
    ext.temperature = 0.5f;
    ext.temperature_increment = 0.25f;
    ext.entropy_threshold = 2.0f;
    ext.logprob_threshold = -0.5f;
    ext.no_speech_threshold = 0.9f;
    ext.length_penalty = 1.0f;
    ext.suppress_non_speech = false;
    ext.suppress_tokens = " 65, 66,-1";
    const auto set = std::get<DecodingOptions>(read_run_options(params, model));
    EXPECT_EQ(set.beam_size, 1);
    EXPECT_EQ(set.best_of, 3);
    EXPECT_EQ(set.temperatures, (std::vector<float>{0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(set.thresholds.compression_ratio, 2.0);
    EXPECT_EQ(set.thresholds.log_probability, -0.5f);
    EXPECT_EQ(set.thresholds.no_speech, 0.9f);
    EXPECT_EQ(set.length_penalty, 1.0f);
    EXPECT_EQ(set.suppressed, (std::vector<int>{65, 66, '#'})) << "-1 stands for the model's list";
    ext.temperature_increment = 0.0f;
    ext.suppress_tokens = "";
    const auto single = std::get<DecodingOptions>(read_run_options(params, model));
    EXPECT_EQ(single.temperatures, (std::vector<float>{0.5f})) << "no retries";
    EXPECT_TRUE(single.suppressed.empty());

    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        void (*set)(transcribe_whisper_run_ext&);
        const char* field;
    } refused[] = {
        {[](transcribe_whisper_run_ext& e) { e.beam_size = 0; }, "beam_size 0"},
        {[](transcribe_whisper_run_ext& e) { e.beam_size = max_beam_size + 1; }, "beam_size 17"},
        {[](transcribe_whisper_run_ext& e) { e.best_of = 0; }, "best_of 0"},
        {[](transcribe_whisper_run_ext& e) { e.best_of = -3; }, "best_of -3"},
        {[](transcribe_whisper_run_ext& e) { e.temperature = -0.1f; }, "temperature -0.1"},
        {[](transcribe_whisper_run_ext& e) { e.temperature = std::numeric_limits<float>::infinity(); }, "temperature"},
        {[](transcribe_whisper_run_ext& e) { e.temperature_increment = -0.2f; }, "temperature_increment -0.2"},
        {[](transcribe_whisper_run_ext& e) { e.temperature_increment = 0.01f; }, "temperature_increment 0.01"},
        {[](transcribe_whisper_run_ext& e) { e.entropy_threshold = std::numeric_limits<float>::quiet_NaN(); },
         "entropy_threshold"},
        {[](transcribe_whisper_run_ext& e) { e.logprob_threshold = std::numeric_limits<float>::quiet_NaN(); },
         "logprob_threshold"},
        {[](transcribe_whisper_run_ext& e) { e.no_speech_threshold = std::numeric_limits<float>::quiet_NaN(); },
         "no_speech_threshold"},
        {[](transcribe_whisper_run_ext& e) { e.length_penalty = std::numeric_limits<float>::infinity(); },
         "length_penalty"},
        {[](transcribe_whisper_run_ext& e) { e.suppress_tokens = "65,a"; }, "suppress_tokens \"a\""},
        {[](transcribe_whisper_run_ext& e) { e.suppress_tokens = "300"; }, "suppress_tokens 300"},
        {[](transcribe_whisper_run_ext& e) { e.suppress_tokens = "-2"; }, "suppress_tokens -2"},
        {[](transcribe_whisper_run_ext& e) { e.suppress_tokens = "99999999999999999999"; }, "suppress_tokens"},
    };
    for (const auto& r : refused) {
        transcribe_whisper_run_ext bad{};
        default_run_options(bad);
        r.set(bad);
        params.whisper = &bad;
        const auto outcome = read_run_options(params, model);
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << r.field;
        EXPECT_TRUE(std::get<std::string>(outcome).starts_with(r.field)) << std::get<std::string>(outcome);
    }
    // Infinite thresholds switch a check off; the run honours that.
    transcribe_whisper_run_ext off{};
    default_run_options(off);
    off.entropy_threshold = inf;
    off.logprob_threshold = -inf;
    off.no_speech_threshold = inf;
    params.whisper = &off;
    EXPECT_TRUE(std::holds_alternative<DecodingOptions>(read_run_options(params, model)));
}

// Each sound between quarter seconds of near silence (half a second of it
// unless said otherwise).
std::vector<float> framed(const std::function<float(int)>& sound, int sound_samples = 8000) {
    std::vector<float> samples(static_cast<std::size_t>(8000 + sound_samples), 0.0f);
    std::mt19937 random(3);
    std::normal_distribution<float> hiss(0.0f, 1e-4f);
    for (float& s : samples) s = hiss(random);
    for (int i = 0; i < sound_samples; ++i) samples[static_cast<std::size_t>(4000 + i)] += sound(i);
    return samples;
}

// A periodic sound: `count` harmonics with falling amplitudes of a pitch
// that moves in a straight line from `from_hz` to `to_hz` over `samples`
// samples (a note holds it: from_hz = to_hz).
std::function<float(int)> harmonics(float from_hz, float to_hz, int count, int samples = 8000) {
    return [=](int i) {
        const double t = i / 16000.0, length = samples / 16000.0;
        const double phase = 6.283185307179586 * (from_hz * t + (to_hz - from_hz) * t * t / (2.0 * length));
        double v = 0;
        for (int k = 1; k <= count; ++k) v += 0.3 / k * std::sin(k * phase);
        return static_cast<float>(v);
    };
}

// Voiced: a voice, whose pitch moves, and a held note; a cough, clicks and
// a whistle are not. A voice is counted up to the amount asked for.
TEST(WhisperSpeechPresence, VoicesAreVoicedCoughsClicksAndWhistlesAreNot) {
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    const struct {
        const char* sound;
        std::function<float(int)> make;
        bool voiced, voice;
    } cases[] = {
        {"a vowel rising from 120 to 160 Hz", harmonics(120.0f, 160.0f, 20), true, true},
        {"a deep voice falling from 85 to 70 Hz", harmonics(85.0f, 70.0f, 2), true, true},
        {"a note held at 140 Hz", harmonics(140.0f, 140.0f, 20), true, false},
        {"a cough (noise)", [&](int i) { return normal(random) * std::exp(-static_cast<float>(i) / 2000.0f); }, false,
         false},
        {"clicks", [](int i) { return i % 1600 < 3 ? 0.8f : 0.0f; }, false, false},
        {"a whistle at 1.8 kHz", harmonics(1800.0f, 1800.0f, 1), false, false},
    };
    for (const auto& c : cases) {
        const std::vector<float> samples = framed(c.make);
        const Voicing voicing = measure_voicing(samples, 1000);
        if (c.voiced) {
            EXPECT_GE(voicing.voiced_ms, 300) << c.sound;
        } else {
            EXPECT_LT(voicing.voiced_ms, 100) << c.sound;
        }
        if (c.voice) {
            EXPECT_GE(voicing.voice_ms, 300) << c.sound;
            EXPECT_LE(voicing.held_ms, 100) << c.sound;
            EXPECT_EQ(measure_voicing(samples, 100).voice_ms, 100) << c.sound << ": counting stops at enough";
        } else {
            EXPECT_LT(voicing.voice_ms, 100) << c.sound;
        }
    }
    EXPECT_GE(measure_voicing(framed(cases[2].make), 1000).held_ms, 400) << "the note";
    const std::vector<std::uint8_t> sounding = sounding_frames(framed(cases[0].make));
    ASSERT_EQ(sounding.size(), 98u);
    EXPECT_EQ(sounding[10], 0) << "the pause before";
    EXPECT_EQ(sounding[50], 1);
    EXPECT_EQ(sounding[90], 0) << "the pause after";
    EXPECT_EQ(measure_voicing(std::vector<float>(16000, 0.0f), 100).voiced_ms, 0);
    EXPECT_EQ(measure_voicing(std::vector<float>(500, 0.5f), 100).voiced_ms, 0) << "shorter than a pitch search";
}

// Syllables of a voice: its pitch rises by 30 Hz and falls again every
// quarter second.
std::function<float(int)> syllables(int samples) {
    std::vector<float> wave(static_cast<std::size_t>(samples));
    double phase = 0;
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        phase += 6.283185307179586 * (120.0 + 30.0 * std::abs(std::sin(12.566370614359172 * t))) / 16000.0;
        for (int k = 1; k <= 20; ++k) wave[i] += static_cast<float>(0.3 / k * std::sin(k * phase));
    }
    return [wave](int i) { return wave[static_cast<std::size_t>(i)]; };
}

// Notes held with no voice over them are an instrument, and so many that
// they can only be music; a voice over them, or one short held sound, is
// not.
TEST(WhisperSpeechPresence, HeldNotesWithoutAVoiceAreMusic) {
    const auto chord = harmonics(131.0f, 131.0f, 12, 32000);
    const auto voice = syllables(32000);
    // A tenth of a second of the note every half second.
    const auto plucks = [&](int i) { return i % 8000 < 1600 ? chord(i) : 0.0f; };
    const struct {
        const char* sound;
        std::function<float(int)> make;
        int samples;
        bool notes, music;
    } cases[] = {
        {"a note held for 2 s", chord, 32000, true, true},
        {"short notes over 2 s", plucks, 32000, true, false},
        {"a voice speaking for 2 s", voice, 32000, false, false},
        {"a voice over a quieter held note", [&](int i) { return voice(i) + 0.3f * chord(i); }, 32000, false, false},
        {"a sound held for 0.3 s", chord, 4800, false, false},
    };
    for (const auto& c : cases) {
        const Voicing voicing = measure_voicing(framed(c.make, c.samples), min_voice_ms);
        EXPECT_EQ(plays_notes(voicing), c.notes) << c.sound;
        EXPECT_EQ(plays_music(voicing), c.music) << c.sound;
    }
}

TEST(WhisperSoundSimilarity, TheSameSoundsAgainAreAlikeOthersAreNot) {
    // Random spectra; frames 0 to 200 come again from 310 on.
    constexpr int mels = 80, frames = 600;
    std::mt19937 random(9);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(static_cast<std::size_t>(mels * frames));
    for (float& v : values) v = normal(random);
    for (int m = 0; m < mels; ++m) {
        for (int t = 0; t < 200; ++t) values[static_cast<std::size_t>(m * frames + 310 + t)] = values[m * frames + t];
    }
    const MelView mel{values.data(), mels, frames};
    EXPECT_GT(sound_similarity(mel, 0, 200, 300, 500), 0.9f) << "said again, a tenth of a second later";
    EXPECT_LT(sound_similarity(mel, 0, 200, 200, 300), 0.5f) << "other sounds";
    EXPECT_GT(sound_similarity(mel, 0, 200, 380, 580), 0.9f) << "said again, as far off as the timestamps may be";
    EXPECT_LT(sound_similarity(mel, 0, 200, 150, 350), 0.5f) << "no alignment this far off";
    EXPECT_EQ(sound_similarity(mel, 0, 0, 300, 500), 0.0f) << "an empty stretch";
    EXPECT_GT(sound_similarity(mel, 310, 700, 0, 200), 0.9f) << "a stretch past the end is cut to it";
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
        {repeat({}, std::vector<int>(40, 9), 1), 39},  // found by the shortest period, all copies go
        {repeat({1, 2}, {5, 6, 7}, 9), 24},            // a loop let run longer loses all its copies but one
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 0},
        {{}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(repeated_tail(c.tokens), c.repeated) << c.tokens.size();
}

// Decodes each window as the script says; windows beyond it are silence.
class ScriptedWindows final : public WindowDecoder {
public:
    WindowResult decode(const WindowRequest& request) override {
        requests.push_back({request.seek, request.frames, {request.prompt.begin(), request.prompt.end()}});
        if (script.empty()) {
            WindowResult silence;
            silence.silent = true;
            return silence;
        }
        WindowResult result = script.front();
        script.pop_front();
        return result;
    }

    bool sounds_alike(int, int, int, int) const override { return alike; }

    struct Seen {
        int seek, frames;
        std::vector<int> prompt;
    };
    std::deque<WindowResult> script;
    std::vector<Seen> requests;
    bool alike = true;  // every two stretches of the audio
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
    EXPECT_EQ(windows.requests[1].prompt, terms) << "the terms alone, not the text before";
}

// The window before ran ahead of its audio: the next one starts too early
// and writes its last sentences again, word for word or in other words, over
// sounds that differ from where they were written first. The copy with fewer
// words goes, the new one of two as long; the sentences after them are said
// again (the audio goes round) and stay. A speaker who says it again sounds alike, and sentences that merely
// look alike, none word for word, are not the same. A window whose last
// sentence was closed before its last words were said is followed by one
// that starts with those words: they go too, unless they sound like the end
// of that sentence.
TEST(WhisperWindows, SentencesTheWindowBeforeWroteAreNotWrittenTwice) {
    const std::vector<int> before = {tb,  'a',      'a',      'a', 'a', tb + 250, tb + 250, 'c',      'c',      'c',
                                     'c', tb + 500, tb + 500, 'b', 'b', 'b',      'b',      tb + 750, tb + 750, 'z'};
    const struct {
        const char* what;
        std::vector<int> second;
        bool alike;
        const char* transcript;
    } cases[] = {
        {"the last sentence word for word",
         {tb, 'b', 'b', 'b', 'b', tb + 150, tb + 150, 'a', 'a', 'a', 'a', tb + 300, tb + 300, 'c', tb + 450},
         false,
         "[0-5000]aaaa[5000-10000]cccc[10000-15000]bbbb[18000-21000]aaaa[21000-24000]c"},
        {"said again by the speaker",
         {tb, 'b', 'b', 'b', 'b', tb + 150, tb + 150, 'a', 'a', 'a', 'a', tb + 300, tb + 300, 'c', tb + 450},
         true,
         "[0-5000]aaaa[5000-10000]cccc[10000-15000]bbbb[15000-18000]bbbb[18000-21000]aaaa[21000-24000]c"},
        {"the last two, one in more words",
         {tb, 'c', 'c', 'c', 'c', tb + 150, tb + 150, 'b', 'b', 'b', 'd', 'd', tb + 300, tb + 300, 'a', tb + 450},
         false,
         "[0-5000]aaaa[15000-18000]cccc[18000-21000]bbbdd[21000-24000]a"},
        {"the last two, the new copy shorter",
         {tb, 'c', 'c', 'c', 'c', tb + 150, tb + 150, 'b', 'b', 'b', tb + 300, tb + 300, 'a', tb + 450},
         false,
         "[0-5000]aaaa[5000-10000]cccc[10000-15000]bbbb[21000-24000]a"},
        {"alike, but none word for word",
         {tb, 'b', 'b', 'b', 'd', tb + 150, tb + 150, 'a', tb + 300},
         false,
         "[0-5000]aaaa[5000-10000]cccc[10000-15000]bbbb[15000-18000]bbbd[18000-21000]a"},
        {"other words",
         {tb, 'b', 'd', 'd', 'd', tb + 150, tb + 150, 'a', tb + 300},
         false,
         "[0-5000]aaaa[5000-10000]cccc[10000-15000]bbbb[15000-18000]bddd[18000-21000]a"},
        // The window before closed its last sentence before its last words
        // were said.
        {"the last words of the last sentence",
         {tb, 'b', 'b', tb + 40, tb + 40, 'a', tb + 300},
         false,
         "[0-5000]aaaa[5000-10000]cccc[10000-15000]bbbb[15800-21000]a"},
        {"its last words said again by the speaker",
         {tb, 'b', 'b', tb + 40, tb + 40, 'a', tb + 300},
         true,
         "[0-5000]aaaa[5000-10000]cccc[10000-15000]bbbb[15000-15800]bb[15800-21000]a"},
        {"the whole last sentence, said again by the speaker",
         {tb, 'b', 'b', 'b', 'b', tb + 40, tb + 40, 'a', tb + 300},
         true,
         "[0-5000]aaaa[5000-10000]cccc[10000-15000]bbbb[15000-15800]bbbb[15800-21000]a"},
    };
    for (const auto& c : cases) {
        ScriptedWindows windows;
        windows.alike = c.alike;
        windows.script = {window(before), window(c.second)};
        TranscriptionSetup setup;
        setup.content_frames = 2400;
        EXPECT_EQ(texts(transcribe_windows(windows, special, setup)), c.transcript) << c.what;
    }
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

TEST(WhisperWindows, SilenceIsDroppedAndNoTextIsAPrompt) {
    ScriptedWindows windows;
    WindowResult silence = window({tb, 'x', tb + 20});
    silence.silent = true;
    windows.script = {silence, window({tb, 'a', tb + 20}, 0.8f), window({tb, 'b', tb + 20}, 0.2f),
                      window({tb, 'c', tb + 20})};
    const std::vector<int> terms = {'T', 'U', 'V'};
    TranscriptionSetup setup;
    setup.content_frames = 12000;
    setup.vocabulary_prompt = terms;
    setup.max_prompt = 2;
    const Transcript transcript = transcribe_windows(windows, special, setup);
    EXPECT_EQ(texts(transcript), "[30000-30400]a[60000-60400]b[90000-90400]c");
    ASSERT_EQ(windows.requests.size(), 4u);
    // The last terms that fit, whatever the windows before gave.
    for (const auto& request : windows.requests) EXPECT_EQ(request.prompt, (std::vector<int>{'U', 'V'}));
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

TEST(WhisperWindows, FallbackDecisions) {
    const Thresholds thresholds;
    WindowResult r = window({tb});
    EXPECT_FALSE(needs_fallback(r, thresholds));
    r.compression_ratio = 3.0;
    EXPECT_TRUE(needs_fallback(r, thresholds)) << "a loop";
    r.compression_ratio = 1.0;
    r.avg_log_probability = -1.2f;
    EXPECT_TRUE(needs_fallback(r, thresholds)) << "guesswork";
    r.avg_log_probability = -0.2f;
    r.repeating = true;
    EXPECT_FALSE(needs_fallback(r, thresholds)) << "a loop cut where it began is text like any other";
}

// Only where the model leans towards hearing no speech, and then only for
// sound that is not voiced or for one of the model's known inventions: a
// loop or unsure text over a voice is the speaker's.
TEST(WhisperWindows, SilenceDecisions) {
    const struct {
        const char* window;
        float no_speech;
        float log_probability;
        double compression_ratio;
        bool unvoiced, invented;
        bool silent;
    } cases[] = {
        {"breath: confident invention, no voice", 0.88f, -0.7f, 0.7, true, true, true},
        {"clicks: marks, no voice", 0.73f, -0.2f, 9.0, true, false, true},
        {"a music bed: voiced, a broadcaster's credits", 0.87f, -0.6f, 0.7, false, true, true},
        {"a sentence said fourteen times, decoded into a loop", 0.79f, -0.1f, 9.1, false, false, false},
        {"unsure text over a synthetic voice", 0.67f, -1.02f, 1.0, false, false, false},
        {"no voice, but the model hears speech", 0.3f, -1.5f, 1.0, true, false, false},
        {"credits the model hears as speech", 0.2f, -0.3f, 1.0, false, true, false},
    };
    const Thresholds thresholds;
    for (const auto& c : cases) {
        WindowResult r = window({tb, 'a', tb + 20});
        r.no_speech_probability = c.no_speech;
        r.avg_log_probability = c.log_probability;
        r.compression_ratio = c.compression_ratio;
        r.unvoiced = c.unvoiced;
        r.invented = c.invented;
        EXPECT_EQ(is_silence(r, thresholds), c.silent) << c.window;
    }
}

TEST(WhisperKnownInventions, CreditsOfBroadcastsAreKnownSpeechIsNot) {
    const struct {
        const char* text;
        bool invention;
    } cases[] = {
        {" Copyright WDR 2020", true},
        {" SWR 2020", true},
        {" Untertitel im Auftrag des ZDF, 2017", true},
        {" Untertitelung des ZDF für funk, 2017. Copyright WDR 2021", true},
        {" Untertitel der Amara.org-Community", true},
        {" Vielen Dank fürs Zuschauen!", true},
        {" Thanks for watching!", true},
        {" ご視聴ありがとうございました", true},
        {" Copyright WDR 2020. Heute ist ein schöner Tag.", false},
        {" Der WDR sendet um 20 Uhr.", false},
        {" Vielen Dank.", false},
        {" Ich habe morgen um 10 Uhr einen Termin beim Arzt.", false},
        {" ...", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_known_invention(c.text), c.invention) << c.text;
}

// Sound in stretches of `on` frames with pauses of `off` frames between.
std::vector<std::uint8_t> sounding_pattern(int stretches, int on, int off) {
    std::vector<std::uint8_t> sounding;
    for (int i = 0; i < stretches; ++i) {
        sounding.insert(sounding.end(), static_cast<std::size_t>(on), 1);
        sounding.insert(sounding.end(), static_cast<std::size_t>(off), 0);
    }
    return sounding;
}

TEST(WhisperWindows, TextTooShortForItsSoundEndsAtAPause) {
    // Three times the same ten-token sentence, 2.8 s each with 0.4 s pauses,
    // written once over all 9 s: the segment ends at the first pause and the
    // next window decodes the rest.
    const std::vector<std::uint8_t> sounding = sounding_pattern(3, 280, 40);
    const std::vector<int> sentence = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    auto once_over = [&](int seconds_x50) {
        std::vector<int> ids = {tb};
        ids.insert(ids.end(), sentence.begin(), sentence.end());
        ids.push_back(tb + seconds_x50);
        return window(ids);
    };
    ScriptedWindows windows;
    windows.script = {once_over(450), once_over(300), once_over(150)};
    TranscriptionSetup setup;
    setup.content_frames = 960;
    setup.sounding = sounding;
    const Transcript transcript = transcribe_windows(windows, special, setup);
    EXPECT_EQ(texts(transcript), "[0-3000]abcdefghij[3000-6200]abcdefghij[6200-9200]abcdefghij");
    ASSERT_EQ(windows.requests.size(), 3u);
    EXPECT_EQ(windows.requests[1].seek, 300);
    EXPECT_EQ(windows.requests[2].seek, 620);

    // The same text over sound it can fill is left as it is.
    ScriptedWindows plain;
    plain.script = {once_over(150)};
    setup.content_frames = 320;
    EXPECT_EQ(texts(transcribe_windows(plain, special, setup)), "[0-3000]abcdefghij");
}

// A segment the splitter ends at a pause less than a second after the
// window's start: the next window starts at that pause, not a second in.
TEST(WhisperWindows, AWindowEndedAtAPauseGoesOnFromThePause) {
    std::vector<std::uint8_t> sounding(35, 1);
    sounding.insert(sounding.end(), 20, 0);
    sounding.insert(sounding.end(), 600, 1);
    ScriptedWindows windows;
    windows.script = {window({tb, 'a', tb + 300}), window({tb, 'b', 'c', 'd', tb + 300})};
    TranscriptionSetup setup;
    setup.content_frames = 655;
    setup.sounding = sounding;
    const Transcript transcript = transcribe_windows(windows, special, setup);
    ASSERT_EQ(windows.requests.size(), 2u);
    EXPECT_EQ(windows.requests[1].seek, 45) << "the middle of the pause";
    EXPECT_EQ(texts(transcript), "[0-450]a[450-6450]bcd");
}

// Where the window after `first` starts, over audio that sounds as
// `sounding` says (-1: no second window).
int second_window_start(const WindowResult& first, const std::vector<std::uint8_t>& sounding) {
    ScriptedWindows windows;
    windows.script = {first};
    TranscriptionSetup setup;
    setup.content_frames = static_cast<int>(sounding.size());
    setup.sounding = sounding;
    transcribe_windows(windows, special, setup);
    return windows.requests.size() < 2 ? -1 : windows.requests[1].seek;
}

// A window whose text ends with a single timestamp: the model says nothing
// more is said in it, and the next window starts after it, however much
// sound follows (the timestamps may run slower than the words, which were
// then written twice). Where the text was cut at a loop, the next window
// starts at that timestamp.
TEST(WhisperWindows, TextEndingInsideItsWindowIsFollowedAfterItUnlessCutAtALoop) {
    const struct {
        const char* what;
        std::vector<int> ids;
        bool cut;
        int sound_from, sound_to;  // frames that sound
        int next_seek;
    } cases[] = {
        {"silence after the text", {tb, 'a', tb + 100}, false, 0, 200, 3000},
        {"a little sound after the text", {tb, 'a', tb + 100}, false, 0, 280, 3000},
        {"sound after the text", {tb, 'a', tb + 100}, false, 0, 2000, 3000},
        {"sound after pairs of timestamps", {tb, 'a', tb + 50, tb + 50, 'b', tb + 100}, false, 0, 2000, 3000},
        {"a loop cut off", {tb, 'a', tb + 100}, true, 0, 200, 200},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> sounding(3600, 0);
        std::fill(sounding.begin() + c.sound_from, sounding.begin() + c.sound_to, 1);
        WindowResult first = window(c.ids);
        first.repeating = c.cut;
        EXPECT_EQ(second_window_start(first, sounding), c.next_seek) << c.what;
    }
}

// A window that would start inside a sound starts at the pause before it,
// when one lies at most half a second before: it must not cut a word.
TEST(WhisperWindows, AWindowStartsAtThePauseBeforeASound) {
    const struct {
        const char* what;
        int pause_from, pause_to;  // frames of silence in sound from 0 to 3500
        int next_seek;
    } cases[] = {
        {"a pause 0.1 s before the timestamp", 480, 500, 499},
        {"the timestamp in a pause", 500, 520, 510},
        {"no pause within half a second", 400, 440, 510},
        {"no pause at all", 0, 0, 510},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> sounding(3500, 1);
        std::fill(sounding.begin() + c.pause_from, sounding.begin() + c.pause_to, 0);
        const WindowResult first =
            window({tb, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', tb + 255, tb + 255, 'k'});
        EXPECT_EQ(second_window_start(first, sounding), c.next_seek) << c.what;
    }
}

TEST(WhisperWindows, EveryWindowMovesOnByASecondAtLeast) {
    ScriptedWindows windows;
    for (int i = 0; i < 3; ++i) windows.script.push_back(window({tb, 'a', tb + 1, tb + 1}));
    TranscriptionSetup setup;
    setup.content_frames = 300;
    const Transcript transcript = transcribe_windows(windows, special, setup);
    EXPECT_EQ(texts(transcript), "[0-20]a[1000-1020]a[2000-2020]a");
    ASSERT_EQ(windows.requests.size(), 3u);
    EXPECT_EQ(windows.requests[2].seek, 200);
}

}  // namespace
}  // namespace vox
