// The engine library through its C interface: status texts, the processor
// device, model loading from GGUF files, sessions, runs and results.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "gguf_builder.h"
#include "transcribe.h"

namespace vox {
namespace {

using testing::GgufBuilder;

// The status texts as they read without a reason.
const char* generic_text(transcribe_status status) {
    static const std::map<transcribe_status, const char*> texts = {
        {TRANSCRIBE_ERR_FILE_READ, "the model file could not be read completely"},
        {TRANSCRIBE_ERR_INVALID_MODEL, "the model file is not a valid GGUF file"},
        {TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "the model file is not a supported speech model"},
    };
    return texts.at(status);
}

TEST(Library, VersionAndStatusTexts) {
    EXPECT_STREQ(transcribe_version(), "0.4.2");
    EXPECT_EQ(transcribe_init_backends_default(), 0);
    EXPECT_EQ(transcribe_init_backends_default(), 0) << "a second call changes nothing";
    for (transcribe_status status = 0; status <= 21; ++status) {
        const char* text = transcribe_status_string(status);
        ASSERT_NE(text, nullptr) << status;
        EXPECT_GT(std::strlen(text), 5u) << status;
    }
    EXPECT_STREQ(transcribe_status_string(2),
                 "speech recognition is not implemented for this model's architecture yet");
    EXPECT_EQ(transcribe_status_string(22), nullptr);
    EXPECT_EQ(transcribe_status_string(-1), nullptr);
}

TEST(Library, OneProcessorDevice) {
    ASSERT_EQ(transcribe_device_count(), 1);
    const transcribe_device* cpu = transcribe_device_get(0);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(transcribe_device_get(1), nullptr);
    EXPECT_EQ(transcribe_device_get(-1), nullptr);

    transcribe_device_info info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(transcribe_device_get_info(cpu, &info), TRANSCRIBE_ERR_ABI_MISMATCH) << "header not initialised";
    transcribe_device_info_init(&info);
    ASSERT_EQ(transcribe_device_get_info(cpu, &info), 0);
    EXPECT_STREQ(info.name, "CPU");
    EXPECT_STREQ(info.kind, "cpu");
    EXPECT_EQ(info.kind_code, TRANSCRIBE_DEVICE_KIND_CPU);
    EXPECT_EQ(info.extra, nullptr);
    EXPECT_TRUE(std::string(info.description).starts_with("CPU (")) << info.description;
    EXPECT_TRUE(std::string(info.description).find("thread") != std::string::npos);
    EXPECT_EQ(transcribe_device_get_info(nullptr, &info), TRANSCRIBE_ERR_INVALID_HANDLE);
}

class ModelFiles : public ::testing::Test {
protected:
    transcribe_status load(const std::vector<std::uint8_t>& bytes, const transcribe_device* device = nullptr) {
        const auto path = folder.path() / "model.gguf";
        testing::write_file(path, bytes);
        return load_path(path.string(), device);
    }
    transcribe_status load_path(const std::string& path, const transcribe_device* device = nullptr) {
        transcribe_model_load_params params;
        std::memset(&params, 0, sizeof params);
        transcribe_model_load_params_init(&params);
        params.device = device;
        free_model();
        return transcribe_model_load_file(path.c_str(), &params, &model);
    }
    void free_model() {
        transcribe_model_free(model);
        model = nullptr;
    }
    void TearDown() override { free_model(); }

    testing::TempFolder folder;
    transcribe_model* model = nullptr;
};

TEST_F(ModelFiles, SpeechModelLoadsWithItsMetadata) {
    ASSERT_EQ(load(testing::speech_model().bytes(), transcribe_device_get(0)), 0);
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(transcribe_model_arch_string(model), "vevovivoz");
    EXPECT_STREQ(transcribe_model_variant_string(model), "small");
    EXPECT_STREQ(transcribe_model_backend(model), "cpu");
    EXPECT_EQ(transcribe_model_device(model), transcribe_device_get(0));

    transcribe_capabilities caps;
    std::memset(&caps, 0, sizeof caps);
    transcribe_capabilities_init(&caps);
    ASSERT_EQ(transcribe_model_get_capabilities(model, &caps), 0);
    ASSERT_EQ(caps.n_languages, 3);
    EXPECT_STREQ(caps.languages[0], "de");
    EXPECT_STREQ(caps.languages[2], "de-AT");
    EXPECT_TRUE(caps.language_detect);
    EXPECT_EQ(caps.sample_rate, 16000u);
}

TEST_F(ModelFiles, PathsAreUtf8) {
    const std::string folder_name = "Modelle für Grüße";
    const auto dir = folder.path() / std::filesystem::path(std::u8string(u8"Modelle für Grüße"));
    std::filesystem::create_directories(dir);
    testing::write_file(dir / "m.gguf", testing::speech_model().bytes());
    EXPECT_EQ(load_path(folder.path().string() + "/" + folder_name + "/m.gguf"), 0);
}

TEST_F(ModelFiles, OptionalMetadataMayBeMissing) {
    ASSERT_EQ(load(GgufBuilder().string("general.architecture", "x").bytes()), 0);
    EXPECT_EQ(transcribe_model_variant_string(model), nullptr);
    transcribe_capabilities caps;
    std::memset(&caps, 0, sizeof caps);
    transcribe_capabilities_init(&caps);
    ASSERT_EQ(transcribe_model_get_capabilities(model, &caps), 0);
    EXPECT_EQ(caps.n_languages, 0);
    EXPECT_FALSE(caps.language_detect);
}

// A refused load's status text names the reason, as the caller's error
// text shows it.
TEST_F(ModelFiles, BrokenFilesFailWithTheirStatusAndReason) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        transcribe_status status;
        const char* reason;
    };
    const auto good = testing::speech_model().bytes();
    const Case cases[] = {
        {"empty", {}, TRANSCRIBE_ERR_INVALID_MODEL, "shorter than a GGUF header"},
        {"text file", {'h', 'a', 'l', 'l', 'o', '\n'}, TRANSCRIBE_ERR_INVALID_MODEL, "no GGUF magic"},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), TRANSCRIBE_ERR_FILE_READ,
         "too many metadata entries for the file's size"},
        {"tensor data cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 1), TRANSCRIBE_ERR_FILE_READ,
         "tensor encoder.conv1.bias lies beyond the end of the file"},
        {"tensor of an unknown type",
         GgufBuilder().string("general.architecture", "x").tensor("t", {4}, 0, 77).data(32).bytes(),
         TRANSCRIBE_ERR_INVALID_MODEL, "tensor t has unknown type 77"},
        {"version 1", GgufBuilder().version(1).bytes(), TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "GGUF version 1"},
        {"no architecture", GgufBuilder().string("transcribe.variant", "x").bytes(), TRANSCRIBE_ERR_UNSUPPORTED_MODEL,
         "metadata general.architecture is missing"},
        {"architecture as number", GgufBuilder().u32("general.architecture", 1).bytes(),
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "metadata general.architecture is not a name"},
        {"languages as text",
         GgufBuilder().string("general.architecture", "x").string("transcribe.languages", "de").bytes(),
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "metadata transcribe.languages is not an array of strings"},
        {"detection as number",
         GgufBuilder().string("general.architecture", "x").u32("transcribe.language_detect", 1).bytes(),
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "metadata transcribe.language_detect is not a bool"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.bytes), c.status) << c.what;
        EXPECT_EQ(model, nullptr) << c.what;
        const std::string expected = std::string(generic_text(c.status)) + ": " + c.reason;
        EXPECT_EQ(transcribe_status_string(c.status), expected) << c.what;
    }
}

// The reason belongs to the load just answered, on its thread: the next
// call that answers a status, another status and another thread see the
// plain text.
TEST_F(ModelFiles, ReasonLastsUntilTheNextCall) {
    const char* plain = generic_text(TRANSCRIBE_ERR_UNSUPPORTED_MODEL);
    ASSERT_EQ(load(GgufBuilder().string("transcribe.variant", "x").bytes()), TRANSCRIBE_ERR_UNSUPPORTED_MODEL);
    EXPECT_STRNE(transcribe_status_string(TRANSCRIBE_ERR_UNSUPPORTED_MODEL), plain);
    EXPECT_STREQ(transcribe_status_string(TRANSCRIBE_ERR_INVALID_MODEL), generic_text(TRANSCRIBE_ERR_INVALID_MODEL));
    std::string elsewhere;
    std::thread([&elsewhere] { elsewhere = transcribe_status_string(TRANSCRIBE_ERR_UNSUPPORTED_MODEL); }).join();
    EXPECT_EQ(elsewhere, plain);
    transcribe_device_info info;
    std::memset(&info, 0, sizeof info);
    transcribe_device_info_init(&info);
    ASSERT_EQ(transcribe_device_get_info(transcribe_device_get(0), &info), TRANSCRIBE_OK);
    EXPECT_STREQ(transcribe_status_string(TRANSCRIBE_ERR_UNSUPPORTED_MODEL), plain);

    ASSERT_EQ(load(GgufBuilder().string("transcribe.variant", "x").bytes()), TRANSCRIBE_ERR_UNSUPPORTED_MODEL);
    ASSERT_EQ(load(testing::speech_model().bytes()), TRANSCRIBE_OK);
    EXPECT_STREQ(transcribe_status_string(TRANSCRIBE_ERR_UNSUPPORTED_MODEL), plain);
}

TEST_F(ModelFiles, PathsAndParameters) {
    EXPECT_EQ(load_path((folder.path() / "fehlt.gguf").string()), TRANSCRIBE_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(load_path(folder.path().string()), TRANSCRIBE_ERR_FILE_READ) << "a folder";
    transcribe_device* unknown = reinterpret_cast<transcribe_device*>(&folder);
    EXPECT_EQ(load(testing::speech_model().bytes(), unknown), TRANSCRIBE_ERR_INVALID_HANDLE);

    transcribe_model_load_params params;
    std::memset(&params, 0, sizeof params);
    EXPECT_EQ(transcribe_model_load_file("x.gguf", &params, &model), TRANSCRIBE_ERR_ABI_MISMATCH);
    transcribe_model_load_params_init(&params);
    EXPECT_EQ(transcribe_model_load_file("x.gguf", &params, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(transcribe_model_load_file(nullptr, &params, &model), TRANSCRIBE_ERR_INVALID_ARGUMENT);
}

class Runs : public ModelFiles {
protected:
    void SetUp() override {
        ASSERT_EQ(load(testing::speech_model().bytes()), 0);
        transcribe_session_params params;
        std::memset(&params, 0, sizeof params);
        transcribe_session_params_init(&params);
        params.n_threads = 2;
        ASSERT_EQ(transcribe_session_init(model, &params, &session), 0);
        std::memset(&run_params, 0, sizeof run_params);
        transcribe_run_params_init(&run_params);
    }
    void TearDown() override {
        transcribe_session_free(session);
        ModelFiles::TearDown();
    }
    transcribe_status run(std::size_t samples = 16000) {
        const std::vector<float> audio(samples, 0.0f);
        return transcribe_run(session, audio.data(), static_cast<int32_t>(audio.size()), &run_params);
    }

    transcribe_session* session = nullptr;
    transcribe_run_params run_params;
};

struct Poll {
    std::atomic<int> calls{0};
    bool answer = false;
};

bool count_poll(void* user) {
    auto* poll = static_cast<Poll*>(user);
    ++poll->calls;
    return poll->answer;
}

TEST_F(Runs, ArchitectureWithoutRecognitionAnswersNotImplemented) {
    run_params.language = "de";
    EXPECT_EQ(run(), TRANSCRIBE_ERR_NOT_IMPLEMENTED);
    EXPECT_STREQ(transcribe_full_text(session), "");
    EXPECT_EQ(transcribe_n_segments(session), 0);
}

TEST_F(Runs, AbortCallbackIsPolledAndEndsTheRun) {
    Poll poll;
    transcribe_set_abort_callback(session, count_poll, &poll);
    EXPECT_EQ(run(), TRANSCRIBE_ERR_NOT_IMPLEMENTED);
    EXPECT_GE(poll.calls.load(), 1);

    poll.answer = true;
    EXPECT_EQ(run(32000), TRANSCRIBE_ERR_ABORTED);
    // What the run produced so far stays readable.
    EXPECT_STREQ(transcribe_full_text(session), "");
    EXPECT_STREQ(transcribe_raw_text(session), "");
    EXPECT_EQ(transcribe_detected_language(session), nullptr);
    EXPECT_EQ(transcribe_n_words(session), 0);
    transcribe_timings timings;
    std::memset(&timings, 0, sizeof timings);
    transcribe_timings_init(&timings);
    ASSERT_EQ(transcribe_get_timings(session, &timings), 0);
    EXPECT_EQ(timings.audio_ms, 2000.0);

    transcribe_set_abort_callback(session, nullptr, nullptr);
    EXPECT_EQ(run(), TRANSCRIBE_ERR_NOT_IMPLEMENTED);
}

TEST_F(Runs, RequestsTheModelCannotServe) {
    struct Case {
        const char* what;
        void (*arrange)(transcribe_run_params&);
        std::size_t samples;
        transcribe_status status;
    };
    const Case cases[] = {
        {"no samples", [](transcribe_run_params&) {}, 0, TRANSCRIBE_ERR_INPUT_TOO_SHORT},
        {"foreign language", [](transcribe_run_params& p) { p.language = "fr"; }, 160,
         TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE},
        {"other task", [](transcribe_run_params& p) { p.task = 1; }, 160, TRANSCRIBE_ERR_UNSUPPORTED_TASK},
        {"terms without array", [](transcribe_run_params& p) { p.n_vocabulary = 2; }, 160,
         TRANSCRIBE_ERR_INVALID_ARGUMENT},
        {"negative term count", [](transcribe_run_params& p) { p.n_vocabulary = -1; }, 160,
         TRANSCRIBE_ERR_INVALID_ARGUMENT},
        {"uninitialised record", [](transcribe_run_params& p) { std::memset(&p, 0, sizeof p); }, 160,
         TRANSCRIBE_ERR_ABI_MISMATCH},
    };
    for (const Case& c : cases) {
        std::memset(&run_params, 0, sizeof run_params);
        transcribe_run_params_init(&run_params);
        c.arrange(run_params);
        EXPECT_EQ(run(c.samples), c.status) << c.what;
    }
    EXPECT_EQ(transcribe_run(nullptr, nullptr, 0, &run_params), TRANSCRIBE_ERR_INVALID_HANDLE);
    EXPECT_EQ(transcribe_run(session, nullptr, 5, &run_params), TRANSCRIBE_ERR_INVALID_ARGUMENT);
}

TEST_F(Runs, GettersCheckIndexesAndRecords) {
    EXPECT_EQ(run(), TRANSCRIBE_ERR_NOT_IMPLEMENTED);
    transcribe_segment segment;
    std::memset(&segment, 0, sizeof segment);
    transcribe_segment_init(&segment);
    EXPECT_EQ(transcribe_get_segment(session, 0, &segment), TRANSCRIBE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(transcribe_get_segment(nullptr, 0, &segment), TRANSCRIBE_ERR_INVALID_HANDLE);
    EXPECT_EQ(transcribe_returned_timestamp_kind(session), TRANSCRIBE_TIMESTAMPS_NONE);
}

}  // namespace
}  // namespace vox
