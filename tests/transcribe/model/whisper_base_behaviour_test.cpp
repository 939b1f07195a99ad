// The recogniser's behaviour with the real Whisper base model, through the
// library's interface: no text from silence or noise, no voiced speech
// dropped as silence, long dictations window after window without lost or
// doubled words, language detection, names spelled as the vocabulary lists
// them, the run options, and an abort that keeps the text so far. The model
// comes from scripts/get-model; the noises are made by sox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/speech_clip.h"
#include "tests/support/test_environment.h"
#include "transcribe.h"

namespace vox {
namespace {

namespace fs = std::filesystem;

constexpr const char* model_file = "whisper-base-Q8_0.gguf";
const fs::path english = "/usr/share/pocketsphinx/test/data/librivox";

using test_env::model_folder;

std::vector<float> read_clip(const fs::path& path) {
    std::optional<std::vector<float>> samples = test_env::read_speech_clip(path);
    EXPECT_TRUE(samples) << path << " is no 16 kHz mono 16-bit WAV";
    return samples.value_or(std::vector<float>{});
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::size_t count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

struct Outcome {
    transcribe_status status;
    std::string text;
    std::string language;  // detected
};

class WhisperBase : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path path = model_folder() / model_file;
        if (!fs::exists(path)) {
            GTEST_FAIL() << path << " is missing: run bash scripts/get-model " << model_folder();
        }
        transcribe_model_load_params load;
        transcribe_model_load_params_init(&load);
        ASSERT_EQ(transcribe_model_load_file(path.string().c_str(), &load, &model), TRANSCRIBE_OK);
        transcribe_session_params params;
        transcribe_session_params_init(&params);
        ASSERT_EQ(transcribe_session_init(model, &params, &session), TRANSCRIBE_OK);
    }
    void TearDown() override {
        transcribe_session_free(session);
        transcribe_model_free(model);
    }

    Outcome run(const std::vector<float>& samples, const char* language, std::vector<const char*> vocabulary = {},
                const transcribe_whisper_run_ext* options = nullptr) {
        transcribe_run_params params;
        transcribe_run_params_init(&params);
        params.language = language;
        params.whisper = options;
        params.vocabulary = vocabulary.empty() ? nullptr : vocabulary.data();
        params.n_vocabulary = static_cast<int32_t>(vocabulary.size());
        const transcribe_status status =
            transcribe_run(session, samples.data(), static_cast<int32_t>(samples.size()), &params);
        const char* text = transcribe_full_text(session);
        const char* detected = transcribe_detected_language(session);
        return {status, text ? text : "", detected ? detected : ""};
    }

    std::vector<transcribe_token> tokens() const {
        std::vector<transcribe_token> all(static_cast<std::size_t>(transcribe_n_tokens(session)));
        for (std::size_t i = 0; i < all.size(); ++i) {
            transcribe_token_init(&all[i]);
            EXPECT_EQ(transcribe_get_token(session, static_cast<int32_t>(i), &all[i]), TRANSCRIBE_OK);
        }
        return all;
    }

    transcribe_model* model = nullptr;
    transcribe_session* session = nullptr;
};

std::vector<float> noise(float level, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, level);
    std::vector<float> samples(4 * 16000);
    for (float& s : samples) s = normal(random);
    return samples;
}

TEST_F(WhisperBase, SilenceAndNoiseGiveNoText) {
    const std::vector<std::vector<float>> inputs = {std::vector<float>(16000, 0.0f), noise(0.0003f, 1),
                                                    noise(0.003f, 2), noise(0.1f, 3)};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (const char* language : {"de", static_cast<const char*>(nullptr)}) {
            const Outcome result = run(inputs[i], language);
            EXPECT_EQ(result.status, TRANSCRIBE_OK) << i;
            EXPECT_EQ(result.text, "") << "input " << i << (language ? " in German" : " detected");
        }
    }
}

// A clip made by sox from `input` ("-n" for nothing, then "synth ..." among
// the effects), 16 kHz mono; nothing in the Windows build, whose tests run
// under wine without sox (the Linux build's run makes them). Repeatable
// (-R): sox seeds its noise and its dither afresh on every call otherwise,
// and a test would hear other sounds on every run.
std::optional<std::vector<float>> sox_output(const std::string& input, const std::string& name,
                                             const std::string& effects) {
#ifdef _WIN32
    (void)input, (void)name, (void)effects;
    return std::nullopt;
#else
    const fs::path folder = test_env::make_temp_folder("vox-sox-");
    const fs::path file = folder / (name + ".wav");
    const std::string command = "sox -R " + input + " -r 16000 -c 1 -b 16 '" + file.string() + "' " + effects;
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command << " failed: sox comes with scripts/install-deps";
    std::vector<float> samples = status == 0 ? read_clip(file) : std::vector<float>{};
    fs::remove_all(folder);
    return samples;
#endif
}

std::optional<std::vector<float>> sox_sound(const std::string& name, const std::string& effects) {
    return sox_output("-n", name, effects);
}

std::vector<float> german_clip(const std::string& id) {
    return read_clip(fs::path(VOX_SOURCE_DIR) / "tests/recognition/clips" / (id + ".wav"));
}

std::vector<float> with_offset(std::vector<float> samples, float offset) {
    for (float& s : samples) s += offset;
    return samples;
}

// The one decision whether a window holds speech, on both sides: breath,
// hiss, hum, clicks and a music bed give no text (the model writes a
// broadcaster's credits over breath and music: "Copyright WDR 2020"), while
// voiced speech the model decodes confidently always does, however often it
// repeats itself, whatever the model's no-speech probability, and whatever
// offset the microphone adds.
TEST_F(WhisperBase, NoTextFromNoiseAndNoVoicedSpeechDropped) {
    const struct {
        const char* name;
        const char* effects;
    } noises[] = {
        {"breath", "synth 4 pinknoise bandpass 800 600 tremolo 0.4 90 vol 0.05"},
        {"breath_slow", "synth 5 pinknoise bandpass 1000 800 tremolo 0.5 80 vol 0.08"},
        {"breath_deep", "synth 4 brownnoise bandpass 500 400 tremolo 0.4 95 vol 0.1"},
        {"breath_thin", "synth 6 whitenoise bandpass 1500 1000 tremolo 0.35 90 vol 0.03"},
        {"hiss", "synth 8 whitenoise vol 0.002"},
        {"hum", "synth 6 sine 50 sine 100 sine 150 vol 0.1"},
        {"clicks", "synth 0.004 whitenoise vol 0.6 pad 0 0.296 repeat 14"},
        {"music_bed", "synth 6 pluck C3 pluck E3 tremolo 3 50 vol 0.3"},
    };
    for (const auto& noise : noises) {
        const std::optional<std::vector<float>> sound = sox_sound(noise.name, noise.effects);
        if (!sound) continue;
        const Outcome result = run(*sound, "de");
        EXPECT_EQ(result.status, TRANSCRIBE_OK) << noise.name;
        EXPECT_EQ(result.text, "") << noise.name;
    }

    // "Heute ist ein schöner Tag." and 0.2 s of silence, fourteen times: the
    // model's no-speech probability is 0.8 and its text loops.
    std::vector<float> repeated;
    const std::vector<float> today = german_clip("de_1");
    for (int i = 0; i < 14; ++i) {
        repeated.insert(repeated.end(), today.begin(), today.end());
        repeated.insert(repeated.end(), 3200, 0.0f);
    }
    // 30 s of the German clips played one after another, again and again:
    // from the middle of the third sentence of one round to the fifth of the
    // next, where the beam search ran into a loop that went on to the token
    // limit.
    std::vector<float> rounds;
    while (rounds.size() < 563u * 16000u) {
        for (const char* id : {"de_1", "de_2", "de_3", "de_4", "de_5", "de_greeting"}) {
            const std::vector<float> clip = german_clip(id);
            rounds.insert(rounds.end(), clip.begin(), clip.end());
        }
    }
    const std::vector<float> span(rounds.begin() + 532940 * 16, rounds.begin() + 563000 * 16);
    const struct {
        const char* speech;
        std::vector<float> samples;
        std::vector<std::pair<const char*, std::size_t>> words;  // and how often each comes back
    } speech[] = {
        {"a sentence said fourteen times", repeated, {{"ist", 14}}},
        {"a 30 s span of sentences in rounds",
         span,
         {{"Unterlagen", 2}, {"Berlin", 2}, {"Marktplatz", 1}, {"München", 1}, {"Termin", 1}}},
    };
    for (const auto& s : speech) {
        const Outcome result = run(s.samples, "de");
        EXPECT_EQ(result.status, TRANSCRIBE_OK) << s.speech;
        for (const auto& [word, times] : s.words) {
            EXPECT_EQ(count(result.text, word), times) << s.speech << ": " << word << " in: " << result.text;
        }
    }

    // An offset of up to a third of full scale changes nothing.
    const std::vector<float> appointment = german_clip("de_2");
    const Outcome plain = run(appointment, "de");
    EXPECT_NE(plain.text.find("Termin beim Arzt"), std::string::npos) << plain.text;
    for (const float offset : {0.1f, 0.3f}) {
        EXPECT_EQ(run(with_offset(appointment, offset), "de").text, plain.text) << "offset " << offset;
    }
}

// Chords played with no voice over them give no text, however often they
// repeat, while speech over them keeps its words: the model writes sentences
// over music ("Ich bin ein Einzelbeweg." twice over 8 s of plucked chords),
// and loops them as the music repeats.
TEST_F(WhisperBase, MusicGivesNoTextAndSpeechOverItKeepsItsWords) {
    struct Music {
        const char* name;
        const char* instrument;
        double seconds;  // a chord
        double volume;
        int rounds;
        std::vector<const char*> chords;  // three notes in Hz each
    };
    const std::vector<const char*> c_am_f_g = {"262 330 392", "220 262 330", "175 220 262", "196 247 294"};
    const Music music[] = {
        {"plucked C Am F G", "pluck", 2, 0.25, 1, c_am_f_g},
        {"plucked C Am F G twice", "pluck", 2, 0.25, 2, c_am_f_g},
        {"plucked D Bm G A, fast and loud", "pluck", 1, 0.5, 3, {"294 370 440", "247 294 370", "196 247 294", "220 277 330"}},
        {"plucked Am F C G, slow and quiet", "pluck", 3, 0.08, 1, {"220 262 330", "175 220 262", "262 330 392", "196 247 294"}},
        {"held sine chords", "sine", 2, 0.2, 2, c_am_f_g},
        {"square chords", "square", 1.5, 0.1, 2, {"147 185 220", "165 196 247", "131 165 196", "110 139 165"}},
    };
    auto play = [](const Music& m) -> std::optional<std::vector<float>> {
        std::vector<float> samples;
        for (int round = 0; round < m.rounds; ++round) {
            for (const char* chord : m.chords) {
                std::istringstream notes(chord);
                std::string effects = "synth " + std::to_string(m.seconds);
                for (std::string note; notes >> note;) effects += std::string(" ") + m.instrument + " " + note;
                effects += " remix - vol " + std::to_string(m.volume);
                const std::optional<std::vector<float>> sound = sox_sound("chord", effects);
                if (!sound) return std::nullopt;
                samples.insert(samples.end(), sound->begin(), sound->end());
            }
        }
        return samples;
    };
    std::optional<std::vector<float>> bed;
    for (const Music& m : music) {
        const std::optional<std::vector<float>> sound = play(m);
        if (!sound) return;
        if (!bed) bed = sound;
        const Outcome result = run(*sound, "de");
        EXPECT_EQ(result.status, TRANSCRIBE_OK) << m.name;
        EXPECT_EQ(result.text, "") << m.name;
    }

    // "Ich habe morgen um 10 Uhr einen Termin beim Arzt." over the plucked
    // chords at a tenth and at a third of their level.
    const std::vector<float> appointment = german_clip("de_2");
    for (const float level : {0.1f, 0.3f}) {
        std::vector<float> mixed = appointment;
        for (std::size_t i = 0; i < mixed.size() && i < bed->size(); ++i) mixed[i] += level * (*bed)[i];
        const Outcome result = run(mixed, "de");
        EXPECT_NE(result.text.find("Termin beim Arzt"), std::string::npos) << "bed at " << level << ": " << result.text;
    }
}

// Lower-case words of a text; letters beyond ASCII count as letters.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words(1);
    for (const char c : lower(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || std::isalnum(byte) != 0) {
            words.back() += c;
        } else if (!words.back().empty()) {
            words.emplace_back();
        }
    }
    if (words.back().empty()) words.pop_back();
    return words;
}

// Clips on which the beam search settled on a text that the model itself
// ranks lower than one it could have found (scored by bench/score_texts):
// - the closing timestamp after "früh!" is spread over the times the word
//   may end, and weighed by its own probability it dropped the complete
//   sentence for "frühe!"; it now stands at the probability of all
//   timestamps there, with five candidates as with the default eight;
// - five candidates lost "Marktplatz hat auch" two steps before the model
//   would have preferred it and wrote "Markt plus Hauch ... gewürfelt";
//   eight keep it.
// - eight candidates all went English over a German sentence at a
//   log-probability the thresholds pass, where sixteen find German.
// (Eight candidates also found loops that five had not: on the 30 s span of
// sentences in rounds above, eight copies of its first sentence, each cut at
// its loop, ended the search before the sentences said there could end; cut
// candidates no longer end it.)
TEST_F(WhisperBase, BeamSearchKeepsTheTextTheModelRanksHigher) {
    struct Case {
        const char* clip;
        int beam_size;                   // 0: the default
        std::vector<std::string> words;  // in this order
        std::vector<std::string> lost;   // what the search wrote instead
    };
    const Case cases[] = {
        // "Bis morgen früh." by espeak-ng, de+f2, padded to 2 s as the hotkey holds it.
        {"bis_morgen_de_f2.wav", 5, {"bis", "morgen", "früh"}, {"frühe"}},
        {"bis_morgen_de_f2.wav", 0, {"bis", "morgen", "früh"}, {"frühe"}},
        // "Die Apotheke am Marktplatz hat auch am Samstag geöffnet." by
        // espeak-ng, de+klatt4 at pitch 25.
        {"apotheke_de_klatt4.wav", 0, {"marktplatz", "hat", "auch", "geöffnet"}, {"hauch", "gewürfelt"}},
        // "Meine Schwester wohnt seit drei Jahren in Leipzig." by espeak-ng,
        // de+f4 at speed 160 and pitch 65, after 0.3 s of silence: the
        // candidates had all begun "Man schm..." by the fourth token and
        // ended in English words and a loop ("... ordnet night night night
        // young and in light."), which fails the thresholds; a beam twice
        // as wide finds German the model ranks higher.
        {"schwester_de_f4.wav", 5, {"meine", "wohnt"}, {"night", "young", "light"}},
        {"schwester_de_f4.wav", 0, {"meine", "wohnt"}, {"night", "young", "light"}},
        // "Der Drucker im zweiten Stock ist wieder kaputt. Bitte ruf den
        // Techniker an, bevor du gehst." by espeak-ng, de+f2 at speed 175,
        // padded to 8 s as the hotkey holds it: the eight candidates all went
        // English ("Let's look up in the smite and stock ...") at a
        // log-probability the thresholds pass; the wider beam finds German
        // the model ranks higher.
        {"drucker_de_f2.wav", 0, {"der", "drucker", "kaputt", "bevor"}, {"let", "we"}},
    };
    for (const Case& c : cases) {
        transcribe_whisper_run_ext options;
        transcribe_whisper_run_ext_init(&options);
        if (c.beam_size > 0) options.beam_size = c.beam_size;
        const Outcome result =
            run(read_clip(fs::path(VOX_SOURCE_DIR) / "tests/transcribe/clips" / c.clip), "de", {}, &options);
        ASSERT_EQ(result.status, TRANSCRIBE_OK) << c.clip;
        const std::string beam = c.beam_size > 0 ? "beam " + std::to_string(c.beam_size) : "default beam";
        const std::vector<std::string> words = words_of(result.text);
        auto at = words.begin();
        for (const std::string& word : c.words) {
            at = std::find(at, words.end(), word);
            EXPECT_NE(at, words.end()) << c.clip << ", " << beam << ": no " << word << " in order in " << result.text;
            if (at != words.end()) ++at;
        }
        for (const std::string& word : c.lost) {
            EXPECT_EQ(std::count(words.begin(), words.end(), word), 0) << c.clip << ", " << beam << ": " << result.text;
        }
    }
}

// Words recorded one by one, each followed by 0.7 s of silence, come back
// once each: the model's timestamps may run slower than the words (eight
// words 1.35 s apart written one a second, the window's text ending at 8 s
// of 10), and a window started at the last timestamp wrote the words after
// it again. The words are KTuberling's German ones (Debian's
// ktuberling-data).
TEST_F(WhisperBase, WordsSaidOneByOneComeBackOnce) {
    const fs::path sounds = "/usr/share/ktuberling/sounds/de";
    const std::vector<std::vector<const char*>> lists = {
        {"ball", "nose", "eye", "hat", "flower", "egypt_camel", "moon_rocket", "pizzeria_tomato"},
        {"bow", "eyebrow", "earring", "moustache", "egypt_palmtree", "moon_ufo", "moon_planet", "pizzeria_bacon",
         "egypt_sphynx", "moon_astronaut"},
    };
    for (const auto& list : lists) {
        std::vector<float> samples;
        for (const char* word : list) {
            const fs::path sound = sounds / (std::string(word) + ".ogg");
            const std::optional<std::vector<float>> said = sox_output("-G '" + sound.string() + "'", word, "pad 0 0.7");
            if (!said) return;
            samples.insert(samples.end(), said->begin(), said->end());
        }
        const Outcome result = run(samples, "de");
        ASSERT_EQ(result.status, TRANSCRIBE_OK) << list.front();
        const std::vector<std::string> written = words_of(result.text);
        EXPECT_GE(written.size(), list.size() - 1) << result.text;
        for (const std::string& word : written) {
            EXPECT_EQ(std::count(written.begin(), written.end(), word), 1) << word << " in: " << result.text;
        }
    }
}

// Each field of the run options record that the decoding has a knob for
// changes the text as it says; a value it cannot honour refuses the run and
// names the field.
TEST_F(WhisperBase, RunOptionsChangeWhatTheySay) {
    // "Morgen treffe ich Frau Schmitt und Herrn Meier im Büro." by espeak-ng.
    const std::vector<float> names = read_clip(fs::path(VOX_SOURCE_DIR) / "tests/transcribe/clips/names_de.wav");
    transcribe_whisper_run_ext options;
    transcribe_whisper_run_ext_init(&options);
    const Outcome beam = run(names, "de");
    ASSERT_EQ(beam.status, TRANSCRIBE_OK);
    EXPECT_EQ(run(names, "de", {}, &options).text, beam.text) << "the record's defaults are the run's";

    options.beam_size = 1;
    const Outcome greedy = run(names, "de", {}, &options);
    ASSERT_EQ(greedy.status, TRANSCRIBE_OK);
    EXPECT_NE(greedy.text, beam.text) << "greedy decoding misses what the beam finds";

    transcribe_whisper_run_ext_init(&options);
    options.temperature = 1.0f;
    options.temperature_increment = 0.0f;
    const Outcome hot = run(names, "de", {}, &options);
    ASSERT_EQ(hot.status, TRANSCRIBE_OK);
    EXPECT_NE(hot.text, beam.text) << "a random draw at temperature 1";

    // The tokens that spell "Schmidt" never come again once suppressed.
    transcribe_whisper_run_ext_init(&options);
    const Outcome before = run(names, "de", {}, &options);
    ASSERT_NE(before.text.find("Schmidt"), std::string::npos) << before.text;
    std::string list;
    std::vector<int32_t> ids;
    for (const transcribe_token& token : tokens()) {
        if (std::string(token.text).find("Schm") == std::string::npos) continue;
        ids.push_back(token.id);
        list += std::to_string(token.id) + ",";
    }
    ASSERT_FALSE(ids.empty());
    options.suppress_tokens = list.c_str();
    const Outcome without = run(names, "de", {}, &options);
    ASSERT_EQ(without.status, TRANSCRIBE_OK);
    EXPECT_EQ(without.text.find("Schmidt"), std::string::npos) << without.text;
    for (const transcribe_token& token : tokens()) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), token.id), 0) << token.text << " in " << without.text;
    }

    // The model writes a broadcaster's credits over breath; only where its
    // no-speech probability passes the threshold is that silence.
    if (const auto breath = sox_sound("breath", "synth 4 pinknoise bandpass 800 600 tremolo 0.4 90 vol 0.05")) {
        transcribe_whisper_run_ext_init(&options);
        options.no_speech_threshold = 0.95f;
        EXPECT_NE(run(*breath, "de", {}, &options).text, "");
        options.no_speech_threshold = 0.6f;
        EXPECT_EQ(run(*breath, "de", {}, &options).text, "");
    }

    transcribe_whisper_run_ext_init(&options);
    options.beam_size = 0;
    const Outcome refused = run(names, "de", {}, &options);
    EXPECT_EQ(refused.status, TRANSCRIBE_ERR_UNSUPPORTED_OPTION);
    EXPECT_EQ(std::string(transcribe_status_string(refused.status)),
              "the model does not support this option: beam_size 0 is not 1 to 16");
}

// Ten sentences read one after another, about 56 s: two full windows.
std::vector<float> long_dictation() {
    std::vector<float> samples;
    for (int round = 0; round < 2; ++round) {
        for (const char* clip : {"0870", "0880", "0890", "0920", "0930"}) {
            const std::vector<float> sentence =
                read_clip(english / ("sense_and_sensibility_01_austen_64kb-" + std::string(clip) + ".wav"));
            samples.insert(samples.end(), sentence.begin(), sentence.end());
            samples.insert(samples.end(), 11200, 0.0f);
        }
    }
    return samples;
}

TEST_F(WhisperBase, LongDictationLosesAndDoublesNoWords) {
    const Outcome result = run(long_dictation(), "en");
    ASSERT_EQ(result.status, TRANSCRIBE_OK);
    const std::string text = lower(result.text);
    // Each sentence once per round, in order.
    for (const char* phrase : {"john dashwood had then leisure", "ill-disposed young man", "rather selfish",
                               "more amiable woman", "amiable himself"}) {
        EXPECT_EQ(count(text, phrase), 2u) << phrase << " in: " << result.text;
    }
    EXPECT_LT(text.find("amiable himself"), text.rfind("john dashwood")) << result.text;
    std::int64_t previous_end = 0;
    for (int32_t i = 0; i < transcribe_n_segments(session); ++i) {
        transcribe_segment segment;
        transcribe_segment_init(&segment);
        ASSERT_EQ(transcribe_get_segment(session, i, &segment), TRANSCRIBE_OK);
        EXPECT_GE(segment.t0_ms, previous_end - 20) << i;
        EXPECT_GE(segment.t1_ms, segment.t0_ms) << i;
        previous_end = segment.t1_ms;
    }
    EXPECT_LE(previous_end, static_cast<std::int64_t>(long_dictation().size() / 16));
}

TEST_F(WhisperBase, DetectsGerman) {
    const Outcome result = run(read_clip(fs::path(VOX_SOURCE_DIR) / "tests/recognition/clips/de_2.wav"), nullptr);
    ASSERT_EQ(result.status, TRANSCRIBE_OK);
    EXPECT_EQ(result.language, "de");
    EXPECT_NE(result.text.find("Termin beim Arzt"), std::string::npos) << result.text;
}

TEST_F(WhisperBase, VocabularySpellsNamesAsListed) {
    // "Morgen treffe ich Frau Schmitt und Herrn Meier im Büro." by espeak-ng.
    const std::vector<float> samples = read_clip(fs::path(VOX_SOURCE_DIR) / "tests/transcribe/clips/names_de.wav");
    const Outcome plain = run(samples, "de");
    ASSERT_EQ(plain.status, TRANSCRIBE_OK);
    EXPECT_NE(plain.text.find("Frau Schmidt"), std::string::npos) << "spelled otherwise without terms: " << plain.text;
    const Outcome listed = run(samples, "de", {"Schmitt", "Maier"});
    ASSERT_EQ(listed.status, TRANSCRIBE_OK);
    EXPECT_NE(listed.text.find("Frau Schmitt"), std::string::npos) << listed.text;
    EXPECT_NE(listed.text.find("Herrn Maier"), std::string::npos) << listed.text;
}

TEST_F(WhisperBase, AbortKeepsTheTextSoFar) {
    struct Poll {
        int calls = 0;
        int stop_at = 0;
    } poll;
    transcribe_set_abort_callback(
        session,
        [](void* user) {
            auto* p = static_cast<Poll*>(user);
            return ++p->calls == p->stop_at;
        },
        &poll);
    const std::vector<float> samples = long_dictation();
    const Outcome whole = run(samples, "en");
    ASSERT_EQ(whole.status, TRANSCRIBE_OK);
    // Past the first window's encoder and some of its tokens.
    poll = {0, 40};
    const Outcome cut = run(samples, "en");
    EXPECT_EQ(cut.status, TRANSCRIBE_ERR_ABORTED);
    EXPECT_EQ(poll.calls, 40);
    EXPECT_FALSE(cut.text.empty());
    EXPECT_TRUE(whole.text.starts_with(cut.text)) << cut.text;
}

}  // namespace
}  // namespace vox
