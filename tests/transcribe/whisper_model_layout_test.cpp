// The Whisper model layout: a good file loads in every weight type, and
// each kind of broken file fails the load with a status and a reason
// instead of failing, or crashing, a later run.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <functional>

#include "byte_source.h"
#include "gguf_builder.h"
#include "gguf_reader.h"
#include "model_description.h"
#include "recognizer.h"
#include "transcribe.h"
#include "whisper_test_model.h"

namespace vox {
namespace {

using testing::TestModelFile;
using transcribe_impl::RecognizerLoad;

RecognizerLoad load_bytes(const std::vector<std::uint8_t>& bytes) {
    transcribe_impl::MemorySource source(bytes);
    auto parsed = transcribe_impl::read_gguf(source);
    if (std::holds_alternative<transcribe_impl::GgufError>(parsed)) {
        return {nullptr, -1, "reader: " + std::get<transcribe_impl::GgufError>(parsed).detail};
    }
    const auto& file = std::get<transcribe_impl::GgufFile>(parsed);
    auto described = transcribe_impl::describe_model(file);
    return transcribe_impl::make_recognizer(std::get<transcribe_impl::ModelDescription>(described), file);
}

TEST(WhisperLayout, GoodModelLoadsInEveryWeightType) {
    for (std::uint32_t type : {0u, 1u, 8u}) {
        const RecognizerLoad load = load_bytes(TestModelFile(type).bytes());
        EXPECT_EQ(load.status, TRANSCRIBE_OK) << type << ": " << load.detail;
        ASSERT_NE(load.recognizer, nullptr) << type;
        EXPECT_EQ(load.recognizer->timestamp_kind(), TRANSCRIBE_TIMESTAMPS_SEGMENT);
    }
}

struct BrokenCase {
    const char* what;
    std::function<void(TestModelFile&)> damage;
    transcribe_status status;
    const char* reason;
};

void remove_tensor(TestModelFile& model, const std::string& name) {
    auto& tensors = model.tensors();
    std::erase_if(tensors, [&](const testing::TestTensor& t) { return t.name == name; });
}

TEST(WhisperLayout, BrokenFilesFailTheLoad) {
    const BrokenCase cases[] = {
        {"missing tensor", [](TestModelFile& m) { remove_tensor(m, "decoder.blocks.1.mlp.2.bias"); },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "tensor decoder.blocks.1.mlp.2.bias is missing"},
        {"missing block", [](TestModelFile& m) { remove_tensor(m, "encoder.blocks.1.attn.key.weight"); },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "tensor encoder.blocks.1.attn.key.weight is missing"},
        {"wrong shape",
         [](TestModelFile& m) {
             auto* t = m.find("encoder.blocks.0.attn.query.weight");
             t->dims = {64, 32};
             t->values.resize(64 * 32);
         },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "tensor encoder.blocks.0.attn.query.weight has the wrong shape"},
        {"transposed",
         [](TestModelFile& m) {
             m.find("encoder.blocks.0.mlp.0.weight")->dims = {256, 64};
         },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "tensor encoder.blocks.0.mlp.0.weight has the wrong shape"},
        {"norm in F16", [](TestModelFile& m) { m.find("encoder.ln_post.weight")->type = 1; },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "tensor encoder.ln_post.weight has an unsupported type 1"},
        {"unknown type", [](TestModelFile& m) { m.find("decoder.blocks.0.attn.out.weight")->type = 2; },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "tensor decoder.blocks.0.attn.out.weight has an unsupported type 2"},
        {"missing size", [](TestModelFile& m) { m.skip_keys.push_back("whisper.n_text_head"); },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "metadata whisper.n_text_head is missing"},
        {"huge context", [](TestModelFile& m) { m.override_u32.emplace_back("whisper.n_audio_ctx", 1u << 30); },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "metadata whisper.n_audio_ctx = 1073741824 is out of range"},
        {"heads", [](TestModelFile& m) { m.override_u32.emplace_back("whisper.n_audio_head", 5); },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "audio state is not a multiple of its head count"},
        {"token outside", [](TestModelFile& m) { m.override_u32.emplace_back("whisper.token.sot", 100000); },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "metadata whisper.token.sot = 100000 is out of range"},
        {"token order", [](TestModelFile& m) { m.override_u32.emplace_back("whisper.token.no_speech", 10); },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "special token ids are not in the expected order"},
        {"vocabulary size", [](TestModelFile& m) { m.override_u32.emplace_back("whisper.n_vocab", 300); },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "whisper.vocab does not hold n_vocab tokens"},
        {"no merges", [](TestModelFile& m) { m.skip_keys.push_back("whisper.merges"); },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "metadata whisper.merges is missing"},
        {"unknown Q8_0 layout", [](TestModelFile& m) { m.q8_0_layout = "panels8"; }, TRANSCRIBE_ERR_UNSUPPORTED_MODEL,
         "metadata transcribe.q8_0_layout names a layout this engine does not know"},
        // Every decoded token is copied into the run's texts: one huge token
        // the decoder keeps picking would fill the memory.
        {"huge token", [](TestModelFile& m) { m.vocabulary().tokens['x'] = std::string(151 * 1024, 'x'); },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "metadata whisper.vocab holds a text longer than 512 bytes"},
        {"huge merge list",
         [](TestModelFile& m) {
             const std::string merge = std::string(255, 'a') + " " + std::string(255, 'b');
             m.vocabulary().merges.insert(m.vocabulary().merges.end(), 33000, merge);
         },
         TRANSCRIBE_ERR_UNSUPPORTED_MODEL, "metadata whisper.merges holds more than 16777216 bytes"},
    };
    for (const BrokenCase& c : cases) {
        TestModelFile model;
        c.damage(model);
        const RecognizerLoad load = load_bytes(model.bytes());
        EXPECT_EQ(load.status, c.status) << c.what << ": " << load.detail;
        EXPECT_EQ(load.detail, c.reason) << c.what;
        EXPECT_EQ(load.recognizer, nullptr) << c.what;
    }
}

TEST(WhisperLayout, OptionalListsMayBeEmptyOrMissing) {
    const std::function<void(TestModelFile&)> cases[] = {
        [](TestModelFile& m) { m.suppress_tokens.clear(); },
        [](TestModelFile& m) { m.suppress_tokens_begin.clear(); },
        [](TestModelFile& m) {
            m.skip_keys = {"whisper.suppress_tokens", "whisper.suppress_tokens_begin"};
        },
        [](TestModelFile& m) { m.vocabulary().merges.clear(); },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TestModelFile model;
        cases[i](model);
        const RecognizerLoad load = load_bytes(model.bytes());
        EXPECT_EQ(load.status, TRANSCRIBE_OK) << i << ": " << load.detail;
    }
}

TEST(WhisperLayout, EveryCutOfTheFileFailsCleanly) {
    const std::vector<std::uint8_t> bytes = TestModelFile(8).bytes();
    for (std::size_t cut = 0; cut < bytes.size(); cut += 997) {
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        const RecognizerLoad load = load_bytes(part);
        EXPECT_NE(load.status, TRANSCRIBE_OK) << cut;
        EXPECT_EQ(load.recognizer, nullptr) << cut;
    }
}

class WhisperLibrary : public ::testing::Test {
protected:
    transcribe_status load(const std::vector<std::uint8_t>& bytes) {
        const auto path = folder.path() / "model.gguf";
        testing::write_file(path, bytes);
        transcribe_model_load_params params;
        std::memset(&params, 0, sizeof params);
        transcribe_model_load_params_init(&params);
        return transcribe_model_load_file(path.string().c_str(), &params, &model);
    }
    transcribe_status open_session(int32_t threads) {
        transcribe_session_params params;
        std::memset(&params, 0, sizeof params);
        transcribe_session_params_init(&params);
        params.n_threads = threads;
        return transcribe_session_init(model, &params, &session);
    }
    transcribe_status run(const std::vector<float>& samples, const char* language = "de") {
        transcribe_run_params params;
        std::memset(&params, 0, sizeof params);
        transcribe_run_params_init(&params);
        params.language = language;
        return transcribe_run(session, samples.data(), static_cast<int32_t>(samples.size()), &params);
    }
    void TearDown() override {
        transcribe_session_free(session);
        transcribe_model_free(model);
    }

    testing::TempFolder folder;
    transcribe_model* model = nullptr;
    transcribe_session* session = nullptr;
};

TEST_F(WhisperLibrary, BrokenModelFailsTheLoadNotTheRun) {
    TestModelFile broken;
    remove_tensor(broken, "decoder.token_embedding.weight");
    EXPECT_EQ(load(broken.bytes()), TRANSCRIBE_ERR_UNSUPPORTED_MODEL);
    EXPECT_EQ(model, nullptr);
}

TEST_F(WhisperLibrary, RandomModelRunsThroughTheInterface) {
    ASSERT_EQ(load(TestModelFile(8).bytes()), TRANSCRIBE_OK);
    transcribe_capabilities caps;
    std::memset(&caps, 0, sizeof caps);
    transcribe_capabilities_init(&caps);
    ASSERT_EQ(transcribe_model_get_capabilities(model, &caps), TRANSCRIBE_OK);
    EXPECT_EQ(caps.timestamps, TRANSCRIBE_TIMESTAMPS_SEGMENT);
    EXPECT_EQ(caps.n_languages, 3);
    EXPECT_TRUE(caps.language_detect);

    transcribe_session_params session_params;
    std::memset(&session_params, 0, sizeof session_params);
    transcribe_session_params_init(&session_params);
    session_params.n_threads = 2;
    ASSERT_EQ(transcribe_session_init(model, &session_params, &session), TRANSCRIBE_OK);
    transcribe_run_params run;
    std::memset(&run, 0, sizeof run);
    transcribe_run_params_init(&run);
    const std::vector<float> samples = testing::bursts(16000, 3);
    ASSERT_EQ(transcribe_run(session, samples.data(), static_cast<int32_t>(samples.size()), &run), TRANSCRIBE_OK);
    ASSERT_NE(transcribe_detected_language(session), nullptr);
    const std::string detected = transcribe_detected_language(session);
    EXPECT_TRUE(detected == "en" || detected == "de" || detected == "fr") << detected;
    ASSERT_NE(transcribe_full_text(session), nullptr);
    ASSERT_NE(transcribe_raw_text(session), nullptr);

    run.language = "de";
    ASSERT_EQ(transcribe_run(session, samples.data(), static_cast<int32_t>(samples.size()), &run), TRANSCRIBE_OK);
    EXPECT_EQ(transcribe_detected_language(session), nullptr) << "a given language is not detected";
    for (int32_t i = 0; i < transcribe_n_segments(session); ++i) {
        transcribe_segment segment;
        std::memset(&segment, 0, sizeof segment);
        transcribe_segment_init(&segment);
        ASSERT_EQ(transcribe_get_segment(session, i, &segment), TRANSCRIBE_OK);
        EXPECT_LE(segment.t0_ms, segment.t1_ms);
        EXPECT_LE(segment.t1_ms, 1000);
        EXPECT_LE(segment.first_token + segment.n_tokens, transcribe_n_tokens(session));
    }
}

// The longest token a model may have, made of bytes of ever rarer kinds,
// and weights that make the decoder pick it at every step: the run stays a
// short one with a text of a few copies of it.
TEST_F(WhisperLibrary, LongTokenTheDecoderAlwaysPicksGivesABoundedRun) {
    TestModelFile picky;
    std::string token;
    for (std::size_t i = 0; token.size() < 512; ++i) token += static_cast<char>('a' + std::countr_zero(i + 1) % 26);
    const int id = 'x';
    picky.vocabulary().tokens[id] = token;
    const int d = picky.shape().d;
    std::fill(picky.find("decoder.ln.weight")->values.begin(), picky.find("decoder.ln.weight")->values.end(), 0.0f);
    std::fill(picky.find("decoder.ln.bias")->values.begin(), picky.find("decoder.ln.bias")->values.end(), 1.0f);
    auto& embedding = picky.find("decoder.token_embedding.weight")->values;
    std::fill(embedding.begin() + id * d, embedding.begin() + (id + 1) * d, 1.0f);
    ASSERT_EQ(load(picky.bytes()), TRANSCRIBE_OK);
    ASSERT_EQ(open_session(2), TRANSCRIBE_OK);
    ASSERT_EQ(run(testing::bursts(16000, 3)), TRANSCRIBE_OK);
    const std::string text = transcribe_full_text(session);
    EXPECT_NE(text.find(token), std::string::npos) << "the token was picked";
    EXPECT_LE(text.size(), 64 * token.size());
}

// More threads than the processor has would only wait for each other; a
// caller's absurd count must not make the run try to start them.
TEST_F(WhisperLibrary, ThreadCountsAreBoundedByTheProcessor) {
    ASSERT_EQ(load(TestModelFile(8).bytes()), TRANSCRIBE_OK);
    for (int32_t threads : {INT32_MAX, 100000, -5}) {
        ASSERT_EQ(open_session(threads), TRANSCRIBE_OK) << threads;
        EXPECT_EQ(run(testing::bursts(8000, 3)), TRANSCRIBE_OK) << threads;
        transcribe_session_free(session);
        session = nullptr;
    }
}

}  // namespace
}  // namespace vox
