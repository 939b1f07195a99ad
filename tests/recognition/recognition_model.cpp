// Speech recognition with the real Whisper base model on the fixture clips:
// the same text as the reference implementation gave for the same weights,
// and word error rates against the clips' true texts under fixed bounds.
// The models come from scripts/get-model (scripts/test fetches them before
// the tests run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/dictation/wav_layout.h"
#include "transcribe.h"
#include "word_error_rate.h"

namespace vox {
namespace {

namespace fs = std::filesystem;

// Where scripts/test has get-model put the models.
fs::path model_folder() {
    if (const char* dir = std::getenv("VOXTRELLIS_TEST_MODELS"); dir && *dir) return dir;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
        return fs::path(cache) / "voxtrellis/models";
    }
    return fs::path(std::getenv("HOME")) / ".cache/voxtrellis/models";
}

std::vector<float> read_clip(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<WavLayout> wav = find_wav_layout(bytes);
    EXPECT_TRUE(wav && wav->channels == 1 && wav->rate == 16000 && wav->bits == 16) << path;
    std::vector<float> samples;
    if (!wav) return samples;
    for (std::size_t i = 0; i + 1 < wav->data.size(); i += 2) {
        const auto value = static_cast<std::int16_t>(wav->data[i] | (wav->data[i + 1] << 8));
        samples.push_back(static_cast<float>(value) / 32768.0f);
    }
    return samples;
}

struct Clip {
    fs::path file;
    std::string language;
    std::string truth;
    std::string reference;
};

std::vector<Clip> fixture_clips() {
    const fs::path here = fs::path(VOX_SOURCE_DIR) / "tests/recognition";
    std::ifstream in(here / "reference.json");
    const nlohmann::json fixture = nlohmann::json::parse(in);
    std::vector<Clip> clips;
    for (const auto& clip : fixture.at("clips")) {
        const fs::path file = clip.at("file").get<std::string>();
        clips.push_back({file.is_absolute() ? file : here / file, clip.at("language"), clip.at("truth"),
                         clip.at("reference")});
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

// The F16 file holds the source's weights unchanged, so its greedy decoding
// gives the reference's words; case and punctuation are compared loosely
// (see normalised_words).
TEST(Recognition, F16ModelSaysWhatTheReferenceSays) {
    auto model = load_model("whisper-base-F16.gguf");
    ASSERT_TRUE(model);
    for (const Clip& clip : fixture_clips()) {
        const std::string ours = model->transcribe(clip);
        EXPECT_EQ(normalised_words(ours), normalised_words(clip.reference))
            << clip.file.filename() << "\n  ours:      " << ours << "\n  reference: " << clip.reference;
    }
}

// Word error rates of the default model over all clips of a language,
// against the true texts. The bounds are what the reference implementation
// reaches on the same clips (English 2.8 %, German 59 %: base does poorly on
// espeak-ng's synthetic voice) with room for the quantised weights.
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
