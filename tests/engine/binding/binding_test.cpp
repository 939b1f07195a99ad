// Version check, devices, capabilities, runs and transcript collection.
#include <cstring>

#include "core/engine/device_list.h"
#include "core/engine/model.h"
#include "core/engine/native_text.h"
#include "core/engine/native_version.h"
#include "core/engine/run.h"
#include "core/engine/session.h"
#include "fake_fixture.h"

namespace vox {
namespace {

// base_version keeps the leading run of digits and dots and drops one trailing dot. Text that
// starts with anything else, such as a leading v, yields an empty base.
TEST(BaseVersion, KeepsLeadingDigitsAndPoints) {
    EXPECT_EQ(base_version("0.4.2"), "0.4.2");
    EXPECT_EQ(base_version("0.4.2-rc1"), "0.4.2");
    EXPECT_EQ(base_version("0.4.2."), "0.4.2");
    EXPECT_EQ(base_version("0.4."), "0.4");
    EXPECT_EQ(base_version("v0.4.2"), "");
    EXPECT_EQ(base_version(""), "");
}

TEST(VersionMismatch, AcceptsSameBaseOnly) {
    // The bindings expect base 0.4.2. A suffix after the base is ignored, but a different or
    // shorter base produces a message quoting the loaded text, and nullptr is quoted as empty.
    EXPECT_EQ(version_mismatch("0.4.2"), std::nullopt);
    EXPECT_EQ(version_mismatch("0.4.2-cuda"), std::nullopt);
    EXPECT_EQ(version_mismatch("0.4.2."), std::nullopt);
    EXPECT_EQ(version_mismatch("0.4.3"),
              "loaded transcribe library is 0.4.3, but these bindings were generated for 0.4.2 (base versions must "
              "match pre-1.0)");
    EXPECT_EQ(version_mismatch("0.4"),
              "loaded transcribe library is 0.4, but these bindings were generated for 0.4.2 (base versions must "
              "match pre-1.0)");
    EXPECT_EQ(version_mismatch(nullptr),
              "loaded transcribe library is , but these bindings were generated for 0.4.2 (base versions must "
              "match pre-1.0)");
}

// The check runs once per process, so a mismatching library is tested in a
// process of its own.
TEST(VersionMismatchDeathTest, FailsEveryLoad) {
    // The threadsafe style runs the child in a fresh process, so the once-per-process check starts
    // unset there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fake_engine::reset();
            fake_engine::script().version = "0.4.3-x";
            const std::string expected =
                "native library version mismatch: loaded transcribe library is 0.4.3-x, but these bindings were "
                "generated for 0.4.2 (base versions must match pre-1.0)";
            bool all = true;
            for (int i = 0; i < 2; ++i) {
                // Both loads must fail with the same prefixed text, which shows the check's
                // outcome applies to every load and not just the first.
                auto model = load_model("/m.gguf", {});
                all = all && !model.ok() && model.error().display() == expected;
            }
            std::exit(all && fake_engine::records("transcribe_model_load_file").empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NativeText, InvalidSequencesBecomeReplacementCharacters) {
    EXPECT_EQ(lossy_utf8("Grüße"), "Grüße");
    // A two-byte lead with no continuation byte becomes one replacement character.
    EXPECT_EQ(lossy_utf8("a\xC3"), "a\xEF\xBF\xBD");
    EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD") << "one replacement for one truncated sequence";
    // An encoded surrogate yields one replacement per byte, three in total, while an overlong
    // two-byte form yields two.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "surrogates are invalid";
    EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "overlong forms are invalid";
    EXPECT_TRUE(is_valid_utf8("ä€😀"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    // A null native pointer reads as empty text, and empty native text counts as absent.
    EXPECT_EQ(text_from_native(nullptr), "");
    EXPECT_EQ(optional_text_from_native(""), std::nullopt);
}

class Devices : public testing::FakeEngineTest {};

TEST_F(Devices, ListSkipsDevicesThatCannotDescribeThemselves) {
    // A device whose info call returns 9 and one with a null handle are both skipped. Their slots
    // still count, so the survivors keep their original indices 2 and 3.
    fake_engine::Device broken;
    broken.info_status = 9;
    fake_engine::Device absent;
    absent.null_handle = true;
    fake_engine::Device gpu;
    gpu.name = "Fake GPU";
    gpu.kind = "gpu";
    gpu.kind_code = 9;
    gpu.extra = "";
    gpu.figures = {1, 2, 3};
    fake_engine::Device odd;
    odd.kind_code = -1;
    odd.name = std::nullopt;
    odd.extra = "x";
    fake_engine::script().devices = {broken, absent, gpu, odd};

    const auto devices = list_devices();
    // Out-of-range kind codes 9 and -1 both come back as 4. An empty extra becomes nullopt, and a
    // missing name becomes an empty string.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].index, 2u);
    EXPECT_EQ(devices[0].name, "Fake GPU");
    EXPECT_EQ(devices[0].kind, "gpu");
    EXPECT_EQ(devices[0].kind_code, 4);
    EXPECT_EQ(devices[0].extra, std::nullopt);
    EXPECT_EQ(devices[0].figures[2], 3);
    EXPECT_EQ(devices[1].index, 3u);
    EXPECT_EQ(devices[1].name, "");
    EXPECT_EQ(devices[1].kind_code, 4);
    EXPECT_EQ(devices[1].extra, "x");
}

TEST_F(Devices, CountBelowOneIsNoDevices) {
    // With no devices scripted, the count is below one and the list comes back empty.
    fake_engine::script().devices.clear();
    EXPECT_TRUE(list_devices().empty());
}

class ModelAndSession : public testing::FakeEngineTest {
protected:
    // Frees the session before the model it was opened on.
    void release() override {
        session.reset();
        model.reset();
    }
    void open() {
        auto loaded = load_model("/m.gguf", {});
        ASSERT_TRUE(loaded.ok()) << loaded.error().display();
        model = loaded.value();
        auto opened = open_session(model, SessionOptions{2, 0, 0});
        ASSERT_TRUE(opened.ok());
        session.emplace(std::move(opened.value()));
    }
    BindingResult<Transcript> run_once(const RunOptions& options = {}) {
        // Each run passes 160 silent samples.
        return run(*session, std::vector<float>(160, 0.0f), options);
    }

    Model model;
    std::optional<Session> session;
};

TEST_F(ModelAndSession, PathsThatCannotReachTheLibrary) {
    // The explicit length 9 keeps the NUL inside the string; it sits at index 2, right after "/a".
    auto nul = load_model(std::string("/a\0b.gguf", 9), {});
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().kind, BindingErrorKind::interior_nul);
    EXPECT_EQ(nul.error().nul_position, 2u);
    // A path that is not valid UTF-8 is refused before the library is called, and the message
    // shows the path in repaired form.
    auto bad = load_model("/m\xFF.gguf", {});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(), "invalid argument: non-UTF-8 path: /m\xEF\xBF\xBD.gguf");
    EXPECT_TRUE(fake_engine::records("transcribe_model_load_file").empty());
}

TEST_F(ModelAndSession, FailedLoadCarriesPathInContext) {
    fake_engine::script().load_status = 3;
    auto model = load_model("/nirgends.gguf", {});
    ASSERT_FALSE(model.ok());
    EXPECT_EQ(model.error().display(), "model file not found: load /nirgends.gguf: fake status text 3 (status 3)");
}

TEST_F(ModelAndSession, CapabilitiesAreReadAsTheLayoutSays) {
    // A missing language becomes "", a timestamps value of 7 reads back as 0, and a detect byte of
    // 2 counts as true.
    fake_engine::script().languages = {"de", std::nullopt, "en-GB"};
    fake_engine::script().caps_timestamps = 7;
    fake_engine::script().caps_detect_byte = 2;
    open();
    auto caps = model_capabilities(model);
    ASSERT_TRUE(caps.ok());
    EXPECT_EQ(caps.value().languages, (std::vector<std::string>{"de", "", "en-GB"}));
    EXPECT_EQ(caps.value().timestamps, 0);
    EXPECT_TRUE(caps.value().language_detect);

    // A failed capabilities call is reported under the context "capabilities".
    fake_engine::script().caps_status = 6;
    auto failed = model_capabilities(model);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), "model load failed: capabilities: fake status text 6 (status 6)");
}

TEST_F(ModelAndSession, DeviceOfTheModel) {
    open();
    auto device = model_device_info(model);
    ASSERT_TRUE(device.ok());
    EXPECT_EQ(device.value().index, std::nullopt);
    // The description is returned untrimmed here; the engine's device list is where trimming
    // happens.
    EXPECT_EQ(device.value().description, "  fake processor  ");
    // With no model device scripted, the error is a backend error that has no status number.
    fake_engine::script().model_device = std::nullopt;
    auto none = model_device_info(model);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().display(), "backend error: model has no resolved device");
}

TEST_F(ModelAndSession, SessionFailureAndOrderOfRelease) {
    fake_engine::script().session_status = 7;
    auto loaded = load_model("/m.gguf", {});
    ASSERT_TRUE(loaded.ok());
    auto failed = open_session(loaded.value(), {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), "out of memory: session init: fake status text 7 (status 7)");

    fake_engine::script().session_status = 0;
    {
        auto opened = open_session(loaded.value(), {});
        ASSERT_TRUE(opened.ok());
        Session session = std::move(opened.value());
        // Overwriting loaded drops the test's model while the session is still alive. The model is
        // still freed only after the session, because the session keeps it alive until it goes out
        // of scope.
        loaded = binding_error(BindingErrorKind::other, "dropped");
    }
    const auto calls = fake_engine::calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "transcribe_session_free");
    EXPECT_EQ(calls.back(), "transcribe_model_free");
}

TEST_F(ModelAndSession, AbortCallbackReadsTheFlag) {
    // A null flag reads as not aborted; otherwise the callback returns the flag's current value.
    EXPECT_FALSE(abort_callback(nullptr));
    std::atomic<bool> flag{false};
    EXPECT_FALSE(abort_callback(&flag));
    flag = true;
    EXPECT_TRUE(abort_callback(&flag));
}

TEST_F(ModelAndSession, TextsWithNulFailBeforeTheLibraryIsCalled) {
    open();
    RunOptions options;
    // The NUL is at index 2 of the second term.
    options.vocabulary = {"eins", std::string("zw\0ei", 5)};
    auto outcome = run_once(options);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, BindingErrorKind::interior_nul);
    EXPECT_EQ(outcome.error().nul_position, 2u);

    options.vocabulary = {std::string("abc\0", 4)};
    // The language has a NUL at 1 and the term has one at 3. The reported position 1 shows the
    // language is checked first, and no run reaches the library.
    options.language = std::string("d\0e", 3);
    outcome = run_once(options);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().nul_position, 1u) << "the language is checked before the terms";
    EXPECT_TRUE(fake_engine::runs().empty());
}

TEST_F(ModelAndSession, BusyModelRefusesRuns) {
    open();
    // A stream active on the model blocks run() before it reaches the library. The flag is cleared
    // again once the check is done.
    model->stream_active = true;
    auto outcome = run_once();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().display(),
              "model busy: a stream is active on this model; finish or drop it before run()");
    model->stream_active = false;
}

TEST_F(ModelAndSession, PartialResultsOnlyAfterTheThreeEarlyEnds) {
    open();
    // Only statuses 13, 18 and 19 carry the partial transcript; 2 and 17 fail without one.
    for (std::int32_t status : {13, 18, 19, 2, 17}) {
        fake_engine::Run scripted;
        scripted.status = status;
        scripted.full_text = "halb fertig";
        fake_engine::script().runs = {scripted};
        auto outcome = run_once();
        ASSERT_FALSE(outcome.ok());
        const bool partial = status == 13 || status == 18 || status == 19;
        ASSERT_EQ(outcome.error().partial.has_value(), partial) << status;
        if (partial) {
            EXPECT_EQ(outcome.error().partial->full_text, "halb fertig");
        }
    }
}

TEST_F(ModelAndSession, TranscriptCollectsEveryPart) {
    open();
    fake_engine::Run scripted;
    // A missing full text becomes "". The truncated byte in the raw text is repaired, an empty
    // detected language becomes absent, and the out-of-range timestamp kind 5 becomes 0.
    scripted.full_text = std::nullopt;
    scripted.raw_text = "roh \xC3";
    scripted.detected_language = "";
    scripted.timestamp_kind = 5;
    fake_engine::Segment segment;
    segment.text = "Hallo";
    segment.figures[0] = 7;
    segment.speaker = 2;
    // The second, default segment comes back with empty text.
    scripted.segments = {segment, fake_engine::Segment{}};
    // The word and token counts set how many records are fetched; the fake names words w0, w1 and
    // so on. The negative speaker-segment count yields none.
    scripted.n_words = 2;
    scripted.n_tokens = 1;
    scripted.n_speaker_segments = -4;
    scripted.timings = {9};
    fake_engine::script().runs = {scripted};

    auto outcome = run_once();
    ASSERT_TRUE(outcome.ok());
    const Transcript& t = outcome.value();
    EXPECT_EQ(t.full_text, "");
    EXPECT_EQ(t.raw_text, "roh \xEF\xBF\xBD");
    EXPECT_EQ(t.detected_language, std::nullopt);
    EXPECT_EQ(t.timestamp_kind, 0);
    ASSERT_EQ(t.segments.size(), 2u);
    EXPECT_EQ(t.segments[0].text, "Hallo");
    EXPECT_EQ(t.segments[0].figures[0], 7);
    EXPECT_EQ(t.segments[0].speaker, 2);
    EXPECT_EQ(t.segments[1].text, "");
    ASSERT_EQ(t.words.size(), 2u);
    EXPECT_EQ(t.words[1].text, "w1");
    ASSERT_EQ(t.tokens.size(), 1u) << "an unfilled record keeps its defaults";
    EXPECT_EQ(t.tokens[0].text, "");
    EXPECT_TRUE(t.speaker_segments.empty());
    EXPECT_EQ(t.timings.figures[0], 9);

    // Every element record reached its getter zero-filled with its header.
    const auto word = fake_engine::records("transcribe_get_word").at(0);
    // The record arrives 48 bytes long with its size in the first four bytes, and every byte from
    // offset 8 on is zero.
    EXPECT_EQ(word.size(), 48u);
    EXPECT_EQ(testing::field_at<std::uint32_t>(word, 0), 48u);
    for (std::size_t i = 8; i < word.size(); ++i) EXPECT_EQ(word[i], 0) << i;
}

TEST_F(ModelAndSession, TimestampKindsInRangeStay) {
    open();
    // Of these kinds, only 4 is kept and the rest read as 0; the detected language passes through
    // unchanged every time.
    for (std::int32_t kind : {-1, 0, 4, 5}) {
        fake_engine::Run scripted;
        scripted.timestamp_kind = kind;
        scripted.detected_language = "de";
        fake_engine::script().runs = {scripted};
        auto outcome = run_once();
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ(outcome.value().timestamp_kind, kind == 4 ? 4 : 0) << kind;
        EXPECT_EQ(outcome.value().detected_language, "de");
    }
}

}  // namespace
}  // namespace vox
