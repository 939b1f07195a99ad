// Hostile and looping models made by hand: a model whose every window ends a
// segment 20 ms after its start still moves on by at least a second a
// window, so its work stays bounded by the audio's length instead of growing
// fifty-fold; a model caught in a loop has it cut where it begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "gguf_reader.h"
#include "model_description.h"
#include "recognizer.h"
#include "whisper_test_model.h"

namespace vox {
namespace {

using namespace transcribe_impl;

// Token `token` carries feature `f` with `weight`.
struct Feature {
    int token, f;
    float weight;
};

// The tiny test model made to write what the features say. The decoder's
// layers add nothing to the stream (their output projections are zero) and
// the positions are zero, so each step's logits are the dot products of the
// last token's embedding with every token's embedding. Each embedding is a
// sum of features, a feature being +w and -w in a pair of columns (rows of
// mean zero pass the final layer norm unchanged but for their scale).
std::vector<std::uint8_t> model_made_of(
    const std::function<std::vector<Feature>(const testing::TestModelFile&)>& make) {
    testing::TestModelFile file(1);
    const int d = file.shape().d;
    for (testing::TestTensor& tensor : file.tensors()) {
        const std::string& name = tensor.name;
        const bool silenced = name.starts_with("decoder.blocks.") &&
                              (name.find(".out.") != std::string::npos || name.find(".mlp.2.") != std::string::npos);
        if (silenced || name == "decoder.positional_embedding" || name == "decoder.token_embedding.weight" ||
            name == "decoder.ln.bias") {
            std::fill(tensor.values.begin(), tensor.values.end(), 0.0f);
        }
        if (name == "decoder.ln.weight") std::fill(tensor.values.begin(), tensor.values.end(), 1.0f);
    }
    std::vector<float>& embedding = file.find("decoder.token_embedding.weight")->values;
    for (const Feature& feature : make(file)) {
        embedding[static_cast<std::size_t>(feature.token * d + 2 * feature.f)] += feature.weight;
        embedding[static_cast<std::size_t>(feature.token * d + 2 * feature.f + 1)] -= feature.weight;
    }
    return file.bytes();
}

std::unique_ptr<Recognizer> recognizer_of(const std::vector<std::uint8_t>& bytes) {
    MemorySource source(bytes);
    const GgufFile file = std::get<GgufFile>(read_gguf(source));
    return make_recognizer(std::get<ModelDescription>(describe_model(file)), file).recognizer;
}

RunResults run(Recognizer& recognizer, const std::vector<float>& samples, const transcribe_whisper_run_ext* options) {
    transcribe_run_params params{};
    params.suppress_blank = 1;
    params.max_tokens = UINT32_MAX;
    params.language = "en";
    params.whisper = options;
    RunResults results;
    RunInput input{samples, params, 1, [] { return false; }};
    EXPECT_EQ(recognizer.recognize(input, results), TRANSCRIBE_OK);
    return results;
}

// "<|0.00|>a<|0.02|><|0.02|>" and the end, in every window:
//   <|transcribe|> f1 -> <|0.00|> 3 f1 + f2 -> "a" 2 f2 + f3 -> <|0.02|> 6 f3 + 2 f5 -> <|endoftext|> 6 f5
TEST(WhisperWindows, TinyTimestampStepsCannotMultiplyTheWork) {
    const auto recognizer = recognizer_of(model_made_of([](const testing::TestModelFile& file) {
        const int transcribe = file.eot() + 6, t0 = file.timestamp_begin(), t1 = t0 + 1, a = 'a';
        return std::vector<Feature>{{transcribe, 1, 1}, {t0, 1, 3}, {t0, 2, 1}, {a, 2, 2},
                                    {a, 3, 1},          {t1, 3, 6}, {t1, 5, 2}, {file.eot(), 5, 6}};
    }));
    ASSERT_NE(recognizer, nullptr);
    const RunResults results = run(*recognizer, testing::bursts(6 * 16000, 23), nullptr);

    ASSERT_FALSE(results.segments.empty());
    EXPECT_STREQ(results.segments[0].text, "a") << "the model writes what it was made to";
    EXPECT_EQ(results.segments[0].t1_ms - results.segments[0].t0_ms, 20);
    for (std::size_t i = 1; i < results.segments.size(); ++i) {
        EXPECT_GE(results.segments[i].t0_ms - results.segments[i - 1].t0_ms, 1000) << i;
    }
    EXPECT_LE(results.segments.size(), 6u) << "one window a second of audio at most, not 300";
}

// "<|0.00|>" and then "a" again and again: the loop is cut where it begins,
// after its first copy, and the segment is closed at the timestamp the model
// finds likeliest after it (<|0.50|>); the next window decodes the rest of
// the audio, instead of the whole window going to the loop's one copy.
//   <|transcribe|> f1 -> <|0.00|> 3 f1 + f2 -> "a" 3 f2 + 2 f3 -> "a" again, <|0.50|> f3 the likeliest timestamp
TEST(WhisperWindows, ALoopIsCutWhereItBeginsAndTheRestDecodedAgain) {
    const auto recognizer = recognizer_of(model_made_of([](const testing::TestModelFile& file) {
        const int transcribe = file.eot() + 6, t0 = file.timestamp_begin(), a = 'a';
        return std::vector<Feature>{{transcribe, 1, 1}, {t0, 1, 3}, {t0, 2, 1}, {a, 2, 3}, {a, 3, 2}, {t0 + 25, 3, 1}};
    }));
    ASSERT_NE(recognizer, nullptr);
    transcribe_whisper_run_ext greedy;
    transcribe_whisper_run_ext_init(&greedy);
    greedy.beam_size = 1;
    for (const transcribe_whisper_run_ext* options : {static_cast<const transcribe_whisper_run_ext*>(nullptr),
                                                      static_cast<const transcribe_whisper_run_ext*>(&greedy)}) {
        const RunResults results = run(*recognizer, testing::bursts(4 * 16000, 29), options);
        ASSERT_EQ(results.segments.size(), 4u) << (options ? "greedy" : "beam search");
        for (std::size_t i = 0; i < results.segments.size(); ++i) {
            const transcribe_segment& segment = results.segments[i];
            EXPECT_STREQ(segment.text, "a") << i << ": the loop's first copy";
            EXPECT_EQ(segment.t0_ms, static_cast<std::int64_t>(i) * 1000) << i;
            EXPECT_EQ(segment.t1_ms - segment.t0_ms, 500) << i << ": closed where the model says";
        }
    }
}

}  // namespace
}  // namespace vox
