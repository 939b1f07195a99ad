// The bytes of every parameter record the binding hands to the library.
#include <cstdint>

#include "core/engine/model.h"
#include "core/engine/run.h"
#include "core/engine/session.h"
#include "fake_fixture.h"

namespace vox {
namespace {

using testing::expect_fill;
using testing::field_at;

class RecordLayout : public testing::FakeEngineTest {
protected:
    void release() override {
        session.reset();
        model.reset();
    }
    void open() {
        auto loaded = load_model("/models/a.gguf", {reinterpret_cast<const transcribe_device*>(0x1234)});
        ASSERT_TRUE(loaded.ok()) << loaded.error().display();
        model = loaded.value();
        auto opened = open_session(model, SessionOptions{6, 0, 0});
        ASSERT_TRUE(opened.ok());
        session.emplace(std::move(opened.value()));
    }
    std::vector<std::uint8_t> last_run_params() { return fake_engine::runs().back().params; }

    Model model;
    std::optional<Session> session;
};

void expect_header(const std::vector<std::uint8_t>& record) {
    EXPECT_EQ(field_at<std::uint32_t>(record, 0), record.size());
    EXPECT_EQ(field_at<std::uint32_t>(record, 4), fake_engine::header_tag);
}

TEST_F(RecordLayout, ModelLoadParams) {
    open();
    auto records = fake_engine::records("transcribe_model_load_file");
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    ASSERT_EQ(r.size(), 32u);
    expect_header(r);
    EXPECT_EQ(field_at<std::uint32_t>(r, 8), 0u);
    expect_fill(r, 12, 16);
    EXPECT_EQ(field_at<std::uint64_t>(r, 16), 0x1234u);
    EXPECT_EQ(r[24], 0);
    expect_fill(r, 25, 32);
    auto path = fake_engine::records("model path").at(0);
    EXPECT_EQ(std::string(path.begin(), path.end()), "/models/a.gguf");
}

TEST_F(RecordLayout, SessionParams) {
    open();
    const auto r = fake_engine::records("transcribe_session_init").at(0);
    ASSERT_EQ(r.size(), 24u);
    expect_header(r);
    EXPECT_EQ(field_at<std::int32_t>(r, 8), 6);
    EXPECT_EQ(field_at<std::int32_t>(r, 12), 0);
    EXPECT_EQ(field_at<std::uint32_t>(r, 16), 0u);
    expect_fill(r, 20, 24);
}

TEST_F(RecordLayout, RunParamsWithLanguageAndTerms) {
    open();
    RunOptions options;
    options.language = "de";
    options.vocabulary = {"Voxtrellis", "Straße"};
    const std::vector<float> samples(320, 0.0f);
    ASSERT_TRUE(run(*session, samples, options).ok());

    const auto r = last_run_params();
    ASSERT_EQ(r.size(), 104u);
    expect_header(r);
    EXPECT_EQ(field_at<std::int32_t>(r, 8), 0);
    EXPECT_EQ(field_at<std::int32_t>(r, 12), 1);
    EXPECT_EQ(field_at<std::int32_t>(r, 16), 0);
    EXPECT_EQ(field_at<std::int32_t>(r, 20), 0);
    EXPECT_EQ(field_at<std::int32_t>(r, 24), 0);
    expect_fill(r, 28, 32);
    EXPECT_NE(field_at<std::uint64_t>(r, 32), 0u);
    EXPECT_EQ(field_at<std::uint64_t>(r, 40), 0u);
    EXPECT_EQ(r[48], 0);
    expect_fill(r, 49, 56);
    EXPECT_EQ(field_at<std::uint64_t>(r, 56), 0u);
    EXPECT_EQ(field_at<std::uint32_t>(r, 64), 0xFFFFFFFFu);
    expect_fill(r, 68, 72);
    EXPECT_NE(field_at<std::uint64_t>(r, 72), 0u);
    EXPECT_EQ(field_at<std::int32_t>(r, 80), 2);
    expect_fill(r, 84, 88);
    EXPECT_EQ(field_at<std::uint64_t>(r, 88), 0u);
    EXPECT_EQ(field_at<std::uint64_t>(r, 96), 0u);

    const auto call = fake_engine::runs().back();
    EXPECT_EQ(call.language, "de");
    EXPECT_EQ(call.vocabulary, (std::vector<std::string>{"Voxtrellis", "Straße"}));
    EXPECT_EQ(call.samples, 320u);
}

TEST_F(RecordLayout, RunParamsWithoutLanguageOrTermsCarryNull) {
    open();
    ASSERT_TRUE(run(*session, std::vector<float>(16, 0.0f), RunOptions{}).ok());
    const auto r = last_run_params();
    EXPECT_EQ(field_at<std::uint64_t>(r, 32), 0u);
    EXPECT_EQ(field_at<std::uint64_t>(r, 72), 0u);
    EXPECT_EQ(field_at<std::int32_t>(r, 80), 0);
}

TEST_F(RecordLayout, WhisperExtensionWritesOnlyItsPresentFields) {
    open();
    RunOptions options;
    options.whisper = WhisperRunExt{};
    options.whisper->suppress_non_speech = true;
    options.whisper->beam_size = 5;
    options.whisper->length_penalty = 0.25f;
    ASSERT_TRUE(run(*session, std::vector<float>(16, 0.0f), options).ok());
    const auto r = fake_engine::records("transcribe_whisper_run_ext").at(0);
    ASSERT_EQ(r.size(), 80u);
    expect_fill(r, 8, 44);
    EXPECT_EQ(r[44], 1);
    expect_fill(r, 45, 48);
    EXPECT_EQ(field_at<std::int32_t>(r, 48), 5);
    expect_fill(r, 52, 76);
    EXPECT_EQ(field_at<float>(r, 76), 0.25f);
    EXPECT_NE(field_at<std::uint64_t>(last_run_params(), 56), 0u);
}

TEST(FakeLibrary, StandsInForTheRealOne) { EXPECT_STREQ(transcribe_version(), "0.4.2-fake"); }

}  // namespace
}  // namespace vox
