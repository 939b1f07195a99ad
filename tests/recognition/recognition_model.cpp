// Speech recognition with the real Whisper base model on the fixture clips:
// the same text as the reference implementation gave for the same weights,
// and word error rates against the clips' true texts under fixed bounds.
// The models come from scripts/get-model (scripts/test fetches them before
// the tests run).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

    std::string transcribe(const Clip& clip) {
        const std::vector<float> samples = read_clip(clip.file);
        transcribe_run_params run;
        transcribe_run_params_init(&run);
        run.language = clip.language.c_str();
        const transcribe_status status =
            transcribe_run(session_, samples.data(), static_cast<std::int32_t>(samples.size()), &run);
        EXPECT_EQ(status, TRANSCRIBE_OK) << clip.file << ": " << transcribe_status_string(status);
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

// The F16 file's recogniser with every window encoded over the whole 30 s,
// as the reference does (the library encodes short audio over its own
// length, which changes the text of unclear speech).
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
        recognizer_ = std::make_unique<whisper::WhisperRecognizer>(
            std::move(std::get<std::unique_ptr<whisper::Model>>(layout)));
        recognizer_->set_trim_audio(false);
    }
    explicit operator bool() const { return recognizer_ != nullptr; }

    std::string transcribe(const Clip& clip) {
        const std::vector<float> samples = read_clip(clip.file);
        transcribe_run_params params;
        transcribe_run_params_init(&params);
        params.language = clip.language.c_str();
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
            std::cout << bound.language << " " << clip.file.filename() << ": " << errors.edits << "/"
                      << errors.words << "  " << ours << "\n";
        }
        std::cout << bound.language << " word error rate " << total.rate() << "\n";
        EXPECT_LE(total.rate(), bound.max_rate) << bound.language;
    }
}

}  // namespace
}  // namespace vox
