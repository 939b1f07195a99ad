// The recogniser's behaviour with the real Whisper base model, through the
// library's interface: no text from silence or noise, long dictations window
// after window without lost or doubled words, language detection, names
// spelled as the vocabulary lists them, and an abort that keeps the text so
// far. The model comes from scripts/get-model.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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

    Outcome run(const std::vector<float>& samples, const char* language, std::vector<const char*> vocabulary = {}) {
        transcribe_run_params params;
        transcribe_run_params_init(&params);
        params.language = language;
        params.vocabulary = vocabulary.empty() ? nullptr : vocabulary.data();
        params.n_vocabulary = static_cast<int32_t>(vocabulary.size());
        const transcribe_status status =
            transcribe_run(session, samples.data(), static_cast<int32_t>(samples.size()), &params);
        const char* text = transcribe_full_text(session);
        const char* detected = transcribe_detected_language(session);
        return {status, text ? text : "", detected ? detected : ""};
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
