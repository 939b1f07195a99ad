// A hostile model whose every window ends a segment 20 ms after its start:
// the run still moves on by at least a second a window, so its work stays
// bounded by the audio's length instead of growing fifty-fold.
#include <gtest/gtest.h>

#include <algorithm>

#include "gguf_reader.h"
#include "model_description.h"
#include "recognizer.h"
#include "whisper_test_model.h"

namespace vox {
namespace {

using namespace transcribe_impl;

// The tiny test model made to write "<|0.00|>a<|0.02|><|0.02|>" and stop,
// in every window. The decoder's layers add nothing to the stream (their
// output projections are zero) and the positions are zero, so each step's
// logits are the dot products of the last token's embedding with every
// token's embedding. Each embedding is a sum of features, a feature being
// +1 and -1 in a pair of columns (rows of mean zero pass the final layer
// norm unchanged but for their scale):
//   <|transcribe|> f1 -> <|0.00|> 3 f1 + f2 -> "a" 2 f2 + f3 -> <|0.02|> 6 f3 + 2 f5 -> <|endoftext|> 6 f5
std::vector<std::uint8_t> twenty_millisecond_steps() {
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
    auto feature = [&](int token, int f, float weight) {
        embedding[static_cast<std::size_t>(token * d + 2 * f)] += weight;
        embedding[static_cast<std::size_t>(token * d + 2 * f + 1)] -= weight;
    };
    const int transcribe = file.eot() + 6, t0 = file.timestamp_begin(), t1 = t0 + 1, a = 'a';
    feature(transcribe, 1, 1);
    feature(t0, 1, 3);
    feature(t0, 2, 1);
    feature(a, 2, 2);
    feature(a, 3, 1);
    feature(t1, 3, 6);
    feature(t1, 5, 2);
    feature(file.eot(), 5, 6);
    return file.bytes();
}

TEST(WhisperWindows, TinyTimestampStepsCannotMultiplyTheWork) {
    const std::vector<std::uint8_t> bytes = twenty_millisecond_steps();
    MemorySource source(bytes);
    const GgufFile file = std::get<GgufFile>(read_gguf(source));
    const auto recognizer = make_recognizer(std::get<ModelDescription>(describe_model(file)), file).recognizer;
    ASSERT_NE(recognizer, nullptr);

    const std::vector<float> samples = testing::bursts(6 * 16000, 23);
    transcribe_run_params params{};
    params.suppress_blank = 1;
    params.max_tokens = UINT32_MAX;
    params.language = "en";
    RunResults results;
    RunInput input{samples, params, 1, [] { return false; }};
    ASSERT_EQ(recognizer->recognize(input, results), TRANSCRIBE_OK);

    ASSERT_FALSE(results.segments.empty());
    EXPECT_STREQ(results.segments[0].text, "a") << "the model writes what it was made to";
    EXPECT_EQ(results.segments[0].t1_ms - results.segments[0].t0_ms, 20);
    for (std::size_t i = 1; i < results.segments.size(); ++i) {
        EXPECT_GE(results.segments[i].t0_ms - results.segments[i - 1].t0_ms, 1000) << i;
    }
    EXPECT_LE(results.segments.size(), 6u) << "one window a second of audio at most, not 300";
}

}  // namespace
}  // namespace vox
