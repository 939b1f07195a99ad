// Speech recognition with the real Whisper base model on the fixture clips:
// the same text as the reference implementation gave for the same weights,
// and word error rates against the clips' true texts under fixed bounds.
// The models come from scripts/get-model (scripts/test fetches them before
// the tests run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "byte_source.h"
#include "gguf_reader.h"
#include "tests/support/speech_clip.h"
#include "tests/support/test_environment.h"
#include "transcribe.h"
#include "whisper/model_layout.h"
#include "whisper/whisper_recognizer.h"
#include "word_error_rate.h"

namespace vox {
namespace {

namespace fs = std::filesystem;

using test_env::model_folder;

std::vector<float> read_clip(const fs::path& path) {
    std::optional<std::vector<float>> samples = test_env::read_speech_clip(path);
    EXPECT_TRUE(samples) << path << " is no 16 kHz mono 16-bit WAV";
    return samples.value_or(std::vector<float>{});
}

struct Clip {
    fs::path file;
    std::string language;
    std::string truth;
    std::string reference;
    bool greedy_final;  // the reference's greedy text passes the fall-back checks
};

std::vector<Clip> fixture_clips() {
    const fs::path here = fs::path(VOX_SOURCE_DIR) / "tests/recognition";
    std::ifstream in(here / "reference.json");
    const nlohmann::json fixture = nlohmann::json::parse(in);
    std::vector<Clip> clips;
    for (const auto& clip : fixture.at("clips")) {
        const fs::path file = clip.at("file").get<std::string>();
        clips.push_back({file.is_absolute() ? file : here / file, clip.at("language"), clip.at("truth"),
                         clip.at("reference"), clip.at("greedy_final")});
    }
    return clips;
}

// One loaded model with one session, shared by the cases of a suite.
class LoadedModel {
public:
    explicit LoadedModel(const fs::path& path) {
        transcribe_model_load_params load;
        transcribe_model_load_params_init(&load);
        status_ = transcribe_model_load_file(path.string().c_str(), &load, &model_);
        if (status_ != TRANSCRIBE_OK) return;
        transcribe_session_params params;
        transcribe_session_params_init(&params);
        params.n_threads = 0;
        status_ = transcribe_session_init(model_, &params, &session_);
    }
    ~LoadedModel() {
        transcribe_session_free(session_);
        transcribe_model_free(model_);
    }
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;

    transcribe_status status() const { return status_; }

    std::string transcribe(const Clip& clip) { return transcribe(read_clip(clip.file), clip.language); }

    std::string transcribe(const std::vector<float>& samples, const std::string& language) {
        transcribe_run_params run;
        transcribe_run_params_init(&run);
        run.language = language.c_str();
        const transcribe_status status =
            transcribe_run(session_, samples.data(), static_cast<std::int32_t>(samples.size()), &run);
        EXPECT_EQ(status, TRANSCRIBE_OK) << transcribe_status_string(status);
        const char* text = transcribe_full_text(session_);
        return text != nullptr ? text : "";
    }

private:
    transcribe_model* model_ = nullptr;
    transcribe_session* session_ = nullptr;
    transcribe_status status_ = TRANSCRIBE_OK;
};

std::unique_ptr<LoadedModel> load_model(const char* file) {
    const fs::path path = model_folder() / file;
    if (!fs::exists(path)) {
        ADD_FAILURE() << path << " is missing: run bash scripts/get-model --f16 " << model_folder()
                      << " and bash scripts/get-model " << model_folder();
        return nullptr;
    }
    auto model = std::make_unique<LoadedModel>(path);
    EXPECT_EQ(model->status(), TRANSCRIBE_OK) << path << ": " << transcribe_status_string(model->status());
    return model->status() == TRANSCRIBE_OK ? std::move(model) : nullptr;
}

// The F16 file's recogniser decoding greedily, as the reference transcripts
// were made (the library keeps several candidates, which changes the text of
// unclear speech).
class PaddedRecognizer {
public:
    explicit PaddedRecognizer(const fs::path& path) {
        using namespace transcribe_impl;
        auto source = FileSource::open(path);
        if (!source) return;
        auto parsed = read_gguf(*source);
        if (!std::holds_alternative<GgufFile>(parsed)) return;
        auto layout = whisper::read_model_layout(std::get<GgufFile>(parsed));
        if (!std::holds_alternative<std::unique_ptr<whisper::Model>>(layout)) return;
        recognizer_ =
            std::make_unique<whisper::WhisperRecognizer>(std::move(std::get<std::unique_ptr<whisper::Model>>(layout)));
    }
    explicit operator bool() const { return recognizer_ != nullptr; }

    std::string transcribe(const Clip& clip) {
        const std::vector<float> samples = read_clip(clip.file);
        transcribe_run_params params;
        transcribe_run_params_init(&params);
        params.language = clip.language.c_str();
        transcribe_whisper_run_ext greedy;
        transcribe_whisper_run_ext_init(&greedy);
        greedy.beam_size = 1;
        params.whisper = &greedy;
        transcribe_impl::RunResults results;
        const transcribe_status status = recognizer_->recognize({samples, params, 0, [] { return false; }}, results);
        EXPECT_EQ(status, TRANSCRIBE_OK) << clip.file;
        return results.full_text;
    }

private:
    std::unique_ptr<transcribe_impl::whisper::WhisperRecognizer> recognizer_;
};

// The F16 file holds the source's weights unchanged, so greedy decoding
// gives the reference's words (compared as normalised_words does). Clips
// whose greedy text fails the average log-probability check are decoded
// again at higher temperatures, by random draws no two implementations
// share; the word error rates below cover them.
TEST(Recognition, F16ModelSaysWhatTheReferenceSays) {
    const fs::path path = model_folder() / "whisper-base-F16.gguf";
    PaddedRecognizer recognizer(path);
    ASSERT_TRUE(recognizer) << path << " does not load: run bash scripts/get-model --f16 " << model_folder();
    for (const Clip& clip : fixture_clips()) {
        if (!clip.greedy_final) continue;
        const std::string ours = recognizer.transcribe(clip);
        EXPECT_EQ(normalised_words(ours), normalised_words(clip.reference))
            << clip.file.filename() << "\n  ours:      " << ours << "\n  reference: " << clip.reference;
    }
}

// Word error rates of the default model over all clips of a language,
// against the true texts. The reference reaches 2.8 % in English and 64 % in
// German (base does poorly on espeak-ng's synthetic voice); this library,
// which encodes short audio over its own length, measured 4.2 % and 49 %.
// The bounds leave room for the fall-back's random draws.
TEST(Recognition, DefaultModelStaysUnderTheWordErrorRates) {
    auto model = load_model("whisper-base-Q8_0.gguf");
    ASSERT_TRUE(model);
    struct Bound {
        const char* language;
        double max_rate;
    };
    for (const Bound bound : {Bound{"en", 0.10}, Bound{"de", 0.70}}) {
        WordErrors total;
        for (const Clip& clip : fixture_clips()) {
            if (clip.language != bound.language) continue;
            const std::string ours = model->transcribe(clip);
            const WordErrors errors = word_errors(clip.truth, ours);
            total += errors;
            std::cout << bound.language << " " << clip.file.filename() << ": " << errors.edits << "/" << errors.words
                      << "  " << ours << "\n";
        }
        std::cout << bound.language << " word error rate " << total.rate() << "\n";
        EXPECT_LE(total.rate(), bound.max_rate) << bound.language;
    }
}

std::size_t count(const std::string& text, const std::string& phrase) {
    std::size_t n = 0;
    for (std::size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) ++n;
    return n;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A speaker who says the same sentence again and again is no decoding loop:
// it comes back every time, whether the model writes each time as a segment
// of its own (and the text as a whole repeats itself far more than the
// fall-back allows) or runs one copy of the text over all of them.
TEST(Recognition, ARepeatedSentenceComesBackEveryTime) {
    auto model = load_model("whisper-base-Q8_0.gguf");
    ASSERT_TRUE(model);
    const fs::path english = "/usr/share/pocketsphinx/test/data/librivox";
    const struct {
        const char* clip;
        const char* phrase;
        std::size_t times;
    } cases[] = {
        {"0880", "young man", 4},        // "he was not an ill disposed young man", 3.0 s
        {"0930", "amiable himself", 3},  // "he might even have been made amiable himself", 3.3 s
    };
    for (const auto& c : cases) {
        const std::vector<float> once =
            read_clip(english / ("sense_and_sensibility_01_austen_64kb-" + std::string(c.clip) + ".wav"));
        std::vector<float> samples;
        for (std::size_t i = 0; i < c.times; ++i) samples.insert(samples.end(), once.begin(), once.end());
        const std::string text = model->transcribe(samples, "en");
        EXPECT_EQ(count(lower(text), c.phrase), c.times) << text;
    }
}

// Eleven German sentences read one after another with short pauses, 43 s,
// more than one window: every sentence comes back, none lost at a window's
// edge or with a window that failed, nor replaced by another sentence. Measured: 13 of 88 words wrong (15 %,
// numbers written as digits, "Schmidt" and "Meyer" for the names).
TEST(Recognition, AGermanPassageOverThirtySecondsKeepsEverySentence) {
    auto model = load_model("whisper-base-Q8_0.gguf");
    ASSERT_TRUE(model);
    const fs::path here = fs::path(VOX_SOURCE_DIR) / "tests";
    std::map<std::string, std::string> spoken;
    std::ifstream list(here / "recognition/clips/german.txt");
    for (std::string id, text; std::getline(list, id, '\t') && std::getline(list, text);) spoken[id] = text;
    spoken["names_de"] = "Morgen treffe ich Frau Schmitt und Herrn Meier im Büro.";
    const std::vector<std::string> order = {"de_1", "de_2", "de_3", "de_4", "de_5", "names_de",
                                            "de_3", "de_1", "de_5", "de_2", "de_4"};
    std::vector<float> samples;
    std::string truth;
    for (const std::string& id : order) {
        const fs::path file = here / (id == "names_de" ? "transcribe/clips/" : "recognition/clips/") / (id + ".wav");
        const std::vector<float> sentence = read_clip(file);
        samples.insert(samples.end(), sentence.begin(), sentence.end());
        samples.insert(samples.end(), 11200, 0.0f);
        truth += spoken.at(id) + " ";
    }
    ASSERT_GT(samples.size(), 30u * 16000u);
    const std::string text = model->transcribe(samples, "de");
    const std::vector<bool> missed = missed_words(truth, text);
    std::size_t first = 0;
    for (const std::string& id : order) {
        const std::size_t words = normalised_words(spoken.at(id)).size();
        const auto lost =
            static_cast<std::size_t>(std::count(missed.begin() + static_cast<std::ptrdiff_t>(first),
                                                missed.begin() + static_cast<std::ptrdiff_t>(first + words), true));
        EXPECT_LT(lost * 2, words) << "sentence " << spoken.at(id) << " lost from:\n" << text;
        first += words;
    }
    const WordErrors errors = word_errors(truth, text);
    std::cout << "passage: " << errors.edits << "/" << errors.words << "  " << text << "\n";
    EXPECT_LE(errors.rate(), 0.30) << text;
}

}  // namespace
}  // namespace vox
