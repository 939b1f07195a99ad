// The forward pass on a tiny random model: every kernel path gives the same
// logits and the same transcript, and the abort poll ends a run at once,
// in the encoder or while decoding, keeping what was decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "byte_source.h"
#include "gguf_reader.h"
#include "math/tensor_ops.h"
#include "model_description.h"
#include "recognizer.h"
#include "whisper/decoder.h"
#include "whisper/encoder.h"
#include "whisper_test_model.h"

namespace vox {
namespace {

using namespace transcribe_impl;
using transcribe_math::KernelPath;

GgufFile read_file(const std::vector<std::uint8_t>& bytes) {
    MemorySource source(bytes);
    return std::get<GgufFile>(read_gguf(source));
}

std::unique_ptr<whisper::Model> read_model(const std::vector<std::uint8_t>& bytes) {
    return std::move(std::get<std::unique_ptr<whisper::Model>>(whisper::read_model_layout(read_file(bytes))));
}

std::unique_ptr<Recognizer> make(const std::vector<std::uint8_t>& bytes) {
    const GgufFile file = read_file(bytes);
    return make_recognizer(std::get<ModelDescription>(describe_model(file)), file).recognizer;
}

std::vector<float> noise(std::size_t n, unsigned seed, float level) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, level);
    std::vector<float> v(n);
    for (float& x : v) x = normal(random);
    return v;
}

transcribe_run_params default_params() {
    transcribe_run_params params{};
    params.suppress_blank = 1;
    params.max_tokens = UINT32_MAX;
    return params;
}

// The logits after the start of a transcript, on the given kernel path.
std::vector<float> first_logits(const whisper::Model& model, KernelPath path) {
    transcribe_math::set_kernel_path(path);
    transcribe_math::ThreadPool pool(2);
    const int frames = 2 * model.hparams.n_audio_ctx;
    const std::vector<float> mel = noise(static_cast<std::size_t>(model.hparams.n_mels) * frames, 5, 0.5f);
    whisper::Encoder encoder(model);
    EXPECT_TRUE(encoder.encode(pool, mel.data(), frames, 0, frames, [] { return false; }));
    whisper::Decoder decoder(model);
    decoder.set_audio(pool, encoder.output(), encoder.positions());
    const whisper::SpecialTokens& s = model.special;
    const int start[] = {s.sot, s.language_begin + 1, s.transcribe};
    const float* logits = decoder.feed(pool, start);
    std::vector<float> out(logits, logits + model.hparams.n_vocab);
    // One more step through the cache.
    const int next = s.timestamp_begin;
    logits = decoder.feed(pool, std::span<const int>(&next, 1));
    out.insert(out.end(), logits, logits + model.hparams.n_vocab);
    return out;
}

struct Outcome {
    transcribe_status status;
    std::vector<int> tokens;
    std::string text;
    int polls;
};

Outcome run(Recognizer& recognizer, const std::vector<float>& samples, int abort_at = -1, const char* language = "de") {
    transcribe_run_params params = default_params();
    params.language = language;
    int polls = 0;
    RunInput input{samples, params, 2, [&] { return ++polls == abort_at; }};
    RunResults results;
    const transcribe_status status = recognizer.recognize(input, results);
    std::vector<int> tokens;
    for (const auto& token : results.tokens) tokens.push_back(token.id);
    return {status, tokens, results.full_text, polls};
}

class KernelPaths : public ::testing::Test {
protected:
    void SetUp() override {
        if (!transcribe_math::kernel_path_supported(KernelPath::avx2)) GTEST_SKIP() << "no vectorised path here";
        saved = transcribe_math::active_kernel_path();
    }
    void TearDown() override { transcribe_math::set_kernel_path(saved); }
    KernelPath saved = KernelPath::plain;
};

TEST_F(KernelPaths, SameLogitsAndTranscriptOnEveryPath) {
    for (std::uint32_t type : {0u, 1u, 8u}) {
        const auto bytes = testing::TestModelFile(type).bytes();
        const auto model = read_model(bytes);
        const auto recognizer = make(bytes);
        const std::vector<float> samples = testing::bursts(12000, 9);
        const std::vector<float> plain = first_logits(*model, KernelPath::plain);
        transcribe_math::set_kernel_path(KernelPath::plain);
        const Outcome on_plain = run(*recognizer, samples);
        EXPECT_EQ(on_plain.status, TRANSCRIBE_OK);
        std::vector<float> first_vectorised;
        for (const KernelPath path : {KernelPath::avx2, KernelPath::avx_vnni, KernelPath::avx512}) {
            if (!transcribe_math::kernel_path_supported(path)) continue;
            SCOPED_TRACE(::testing::Message() << "weight type " << type << ", path " << static_cast<int>(path));
            const std::vector<float> vectorised = first_logits(*model, path);
            // The vectorised paths add in the same order: a transcript does not
            // depend on which of them the processor runs.
            if (first_vectorised.empty()) first_vectorised = vectorised;
            EXPECT_EQ(vectorised, first_vectorised);
            float largest = 0, difference = 0;
            for (std::size_t i = 0; i < plain.size(); ++i) {
                largest = std::max(largest, std::abs(plain[i]));
                difference = std::max(difference, std::abs(plain[i] - vectorised[i]));
            }
            EXPECT_GT(largest, 0.1f);
            // Before a product with Q8_0 weights x is rounded to 8 bits: a value on
            // a rounding boundary, where the paths' last bits differ, moves a
            // whole step, which this random model carries through to about 2 %.
            EXPECT_LT(difference, (type == 8 ? 5e-2f : 1e-3f) * largest);
            transcribe_math::set_kernel_path(path);
            EXPECT_EQ(on_plain.tokens, run(*recognizer, samples).tokens);
        }
    }
}

// Files written before the panel layout hold their Q8_0 matrices row after
// row (without the layout key, or saying "rows"): the load lays them out in
// panels in a copy of the data, which the model then holds alone, and they
// give exactly what the same matrices written in panels give. A file in
// panels is used as it is.
TEST(WhisperModel, FilesInRowsGiveWhatFilesInPanelsGive) {
    testing::TestModelFile in_panels(8);
    const auto panels_bytes = in_panels.bytes();
    const auto panels_model = read_model(panels_bytes);
    const KernelPath path = transcribe_math::active_kernel_path();
    const std::vector<float> expected = first_logits(*panels_model, path);
    const std::vector<float> samples = testing::bursts(16000, 11);
    const Outcome expected_run = run(*make(panels_bytes), samples);
    ASSERT_FALSE(expected_run.tokens.empty());
    {
        const GgufFile file = read_file(panels_bytes);
        const auto model = std::move(std::get<std::unique_ptr<whisper::Model>>(whisper::read_model_layout(file)));
        EXPECT_EQ(model->tensor_data, file.tensor_data) << "no copy of a file in panels";
    }
    for (const char* layout : {"", "rows"}) {
        SCOPED_TRACE(::testing::Message() << "layout \"" << layout << "\"");
        testing::TestModelFile in_rows(8);
        in_rows.q8_0_layout = layout;
        const auto rows_bytes = in_rows.bytes();
        std::weak_ptr<const std::uint8_t[]> file_data;
        std::unique_ptr<whisper::Model> model;
        {
            const GgufFile file = read_file(rows_bytes);
            file_data = file.tensor_data;
            model = std::move(std::get<std::unique_ptr<whisper::Model>>(whisper::read_model_layout(file)));
        }
        EXPECT_TRUE(file_data.expired()) << "the model holds its copy alone";
        EXPECT_EQ(first_logits(*model, path), expected);
        EXPECT_EQ(run(*make(rows_bytes), samples).tokens, expected_run.tokens);
    }
}

// Candidates of a beam search run side by side in one decoder, each with its
// own cache, and one may take over another's cache from where they differ:
// every row gives the logits that sequence gives decoded alone.
TEST(WhisperDecoder, SequencesSideBySideDecodeAsEachAlone) {
    for (std::uint32_t type : {0u, 8u}) {
        SCOPED_TRACE(::testing::Message() << "weight type " << type);
        const auto model = read_model(testing::TestModelFile(type).bytes());
        const int n_vocab = model->hparams.n_vocab;
        transcribe_math::ThreadPool pool(2);
        const int frames = 2 * model->hparams.n_audio_ctx;
        const std::vector<float> mel = noise(static_cast<std::size_t>(model->hparams.n_mels) * frames, 7, 0.5f);
        whisper::Encoder encoder(*model);
        ASSERT_TRUE(encoder.encode(pool, mel.data(), frames, 0, frames, [] { return false; }));
        const whisper::SpecialTokens& s = model->special;
        const std::vector<int> start = {s.sot, s.language_begin, s.transcribe};
        const int tb = s.timestamp_begin;
        // Two continuations that part after one token, each decoded alone.
        const std::vector<std::vector<int>> alone_tokens = {{tb, 10, 11, 12}, {tb, 20, 21, 22}};
        std::vector<std::vector<float>> alone;
        for (const auto& tokens : alone_tokens) {
            whisper::Decoder decoder(*model);
            decoder.set_audio(pool, encoder.output(), encoder.positions());
            decoder.feed(pool, start);
            std::vector<float> logits;
            for (int token : tokens) {
                const float* row = decoder.feed(pool, std::span<const int>(&token, 1));
                logits.insert(logits.end(), row, row + n_vocab);
            }
            alone.push_back(logits);
        }
        whisper::Decoder decoder(*model);
        decoder.reserve(static_cast<int>(start.size()), 3, 4);
        decoder.set_audio(pool, encoder.output(), encoder.positions());
        decoder.feed(pool, start);
        const int prefix = decoder.length();
        // Sequence 2 follows the second continuation for two tokens, then
        // takes over the first's cache from where the two differ.
        const int sequences[] = {0, 1, 2};
        const std::vector<std::vector<int>> fed = {{tb, 10, 11, 12}, {tb, 20, 21, 22}, {tb, 20, 11, 12}};
        auto expected_row = [&](std::size_t sequence, std::size_t step) -> const float* {
            const std::size_t source = sequence < 2 ? sequence : step < 2 ? 1 : 0;
            return alone[source].data() + step * static_cast<std::size_t>(n_vocab);
        };
        float largest = 0, difference = 0;
        for (std::size_t step = 0; step < 4; ++step) {
            std::vector<int> tokens;
            for (const auto& t : fed) tokens.push_back(t[step]);
            if (step == 2) decoder.copy_sequence(0, 2, prefix + 1);
            const float* rows = decoder.feed_sequences(pool, sequences, tokens);
            for (std::size_t r = 0; r < 3; ++r) {
                for (int i = 0; i < n_vocab; ++i) {
                    const float expected = expected_row(r, step)[i];
                    largest = std::max(largest, std::abs(expected));
                    difference = std::max(difference, std::abs(rows[r * n_vocab + static_cast<std::size_t>(i)] - expected));
                }
            }
        }
        EXPECT_GT(largest, 0.1f);
        // Products of several rows may add in another order than those of one.
        EXPECT_LT(difference, (type == 8 ? 5e-2f : 1e-4f) * largest);
    }
}

TEST(WhisperRun, AbortEndsTheRunAtOnce) {
    const auto recognizer = make(testing::TestModelFile(8).bytes());
    const std::vector<float> samples = testing::bursts(16000, 11);
    const Outcome whole = run(*recognizer, samples);
    ASSERT_EQ(whole.status, TRANSCRIBE_OK);
    const int layers = testing::TestModelShape{}.layers;
    EXPECT_GE(whole.polls, 2 * layers + static_cast<int>(whole.tokens.size()))
        << "at least twice per encoder layer (before its attention and before its MLP) and once per token";
    for (int abort_at : {1, layers, layers + 1, whole.polls - 1, whole.polls}) {
        const Outcome cut = run(*recognizer, samples, abort_at);
        EXPECT_EQ(cut.status, TRANSCRIBE_ERR_ABORTED) << abort_at;
        EXPECT_EQ(cut.polls, abort_at) << "no poll after the one that answered true";
        EXPECT_LE(cut.tokens.size(), whole.tokens.size() + 32) << abort_at;
    }
    EXPECT_EQ(run(*recognizer, samples).tokens, whole.tokens) << "an aborted run leaves nothing behind";
}

// The buffers of one run are given back at its end; a run after a longer or
// a shorter one sizes them anew and gives what a fresh recogniser gives.
TEST(WhisperRun, RunsOfEveryLengthLeaveNothingBehind) {
    const auto bytes = testing::TestModelFile(8).bytes();
    const std::vector<float> short_clip = testing::bursts(4000, 23);
    const std::vector<float> long_clip = testing::bursts(40000, 29);
    const Outcome short_alone = run(*make(bytes), short_clip);
    const Outcome long_alone = run(*make(bytes), long_clip);
    ASSERT_EQ(short_alone.status, TRANSCRIBE_OK);
    ASSERT_EQ(long_alone.status, TRANSCRIBE_OK);
    ASSERT_FALSE(short_alone.tokens.empty());
    ASSERT_FALSE(long_alone.tokens.empty());
    const auto recognizer = make(bytes);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(run(*recognizer, long_clip).tokens, long_alone.tokens) << round;
        EXPECT_EQ(run(*recognizer, short_clip).tokens, short_alone.tokens) << round;
    }
}

TEST(WhisperRun, DetectsALanguageOrUsesTheGivenOne) {
    const auto recognizer = make(testing::TestModelFile(1).bytes());
    const std::vector<float> samples = testing::bursts(8000, 13);
    transcribe_run_params params = default_params();
    RunInput input{samples, params, 1, [] { return false; }};
    RunResults detected;
    ASSERT_EQ(recognizer->recognize(input, detected), TRANSCRIBE_OK);
    EXPECT_TRUE(detected.detected_language == "en" || detected.detected_language == "de" ||
                detected.detected_language == "fr")
        << detected.detected_language;
    params.language = "fr";
    RunResults given;
    ASSERT_EQ(recognizer->recognize(input, given), TRANSCRIBE_OK);
    EXPECT_EQ(given.detected_language, "");
}

// Every size and token id of the file set to values at and around the edges:
// the load refuses the model, or the model runs without reading out of
// bounds (the sanitizer builds watch).
TEST(WhisperRun, OddSizesAndTokenIdsFailTheLoadOrRun) {
    const char* keys[] = {
        "n_mels",       "n_audio_ctx",     "n_audio_state",       "n_audio_head",          "n_audio_layer",
        "n_text_ctx",   "n_text_state",    "n_text_head",         "n_text_layer",          "n_vocab",
        "token.eot",    "token.sot",       "token.translate",     "token.transcribe",      "token.sot_prev",
        "token.sot_lm", "token.no_speech", "token.no_timestamps", "token.timestamp_begin", "token.language_begin"};
    const testing::TestModelFile base(8);
    const auto n_vocab = static_cast<std::uint32_t>(base.n_vocab());
    const std::uint32_t values[] = {0, 1, 8, 64, 270, 271, 281, 282, n_vocab - 1, n_vocab, 1u << 31, UINT32_MAX};
    const std::vector<float> samples = testing::bursts(3200, 17);
    int ran = 0;
    for (const char* key : keys) {
        for (std::uint32_t value : values) {
            testing::TestModelFile model(8);
            model.override_u32.emplace_back(std::string("whisper.") + key, value);
            const auto bytes = model.bytes();
            const GgufFile file = read_file(bytes);
            const RecognizerLoad load = make_recognizer(std::get<ModelDescription>(describe_model(file)), file);
            if (load.recognizer == nullptr) {
                EXPECT_EQ(load.status, TRANSCRIBE_ERR_UNSUPPORTED_MODEL) << key << " = " << value;
                continue;
            }
            ++ran;
            const Outcome outcome = run(*load.recognizer, samples, -1, nullptr);
            EXPECT_EQ(outcome.status, TRANSCRIBE_OK) << key << " = " << value;
        }
    }
    EXPECT_GT(ran, 10) << "some changed token ids still make a model";
}

TEST(WhisperRun, SamplesThatAreNotNumbersDoNoHarm) {
    const auto recognizer = make(testing::TestModelFile(8).bytes());
    std::vector<float> samples = testing::bursts(16000, 19);
    for (std::size_t i = 0; i < samples.size(); i += 997) {
        samples[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    }
    EXPECT_EQ(run(*recognizer, samples).status, TRANSCRIBE_OK);
    const std::vector<float> all_nan(8000, std::numeric_limits<float>::quiet_NaN());
    const Outcome nothing = run(*recognizer, all_nan);
    EXPECT_EQ(nothing.status, TRANSCRIBE_OK);
    EXPECT_EQ(nothing.text, "");
}

TEST(WhisperRun, AudioShorterThanOneFrameGivesNoText) {
    const auto recognizer = make(testing::TestModelFile(1).bytes());
    const Outcome tiny = run(*recognizer, std::vector<float>(100, 0.0f));
    EXPECT_EQ(tiny.status, TRANSCRIBE_OK);
    EXPECT_EQ(tiny.text, "");
    EXPECT_TRUE(tiny.tokens.empty());
}

}  // namespace
}  // namespace vox
