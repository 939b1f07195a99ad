// The two halves of the Whisper base model (Q8_0 and F16 from
// scripts/get-model, in ${XDG_CACHE_HOME:-~/.cache}/voxtrellis/models or
// VOXTRELLIS_TEST_MODELS) on one thread and on all cores: the encoder over a
// whole 30 s window (log-mel frames of a spoken passage), the decoder's
// cross-attention keys and values for that window, and the decoder over a
// window's worth of text, one token after another as greedy decoding feeds
// it (a prompt of three tokens, then 150 single tokens).
// Arguments: model index (0 Q8_0, 1 F16), threads (0: all cores).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "byte_source.h"
#include "gguf_reader.h"
#include "tests/support/test_environment.h"
#include "whisper/decoder.h"
#include "whisper/encoder.h"
#include "whisper/model_layout.h"

namespace {

namespace fs = std::filesystem;
using namespace transcribe_impl;

const char* const model_files[] = {"whisper-base-Q8_0.gguf", "whisper-base-F16.gguf"};

fs::path model_path(std::int64_t index) { return vox::test_env::model_folder() / model_files[index]; }

// The file stays open for the tensors, which point into its data.
struct Loaded {
    GgufFile file;
    std::unique_ptr<whisper::Model> model;
};

const Loaded* load(std::int64_t index) {
    static std::unique_ptr<Loaded> loaded[2];
    if (!loaded[index]) {
        auto source = FileSource::open(model_path(index));
        if (!source) return nullptr;
        auto parsed = read_gguf(*source);
        if (!std::holds_alternative<GgufFile>(parsed)) return nullptr;
        auto entry = std::make_unique<Loaded>();
        entry->file = std::move(std::get<GgufFile>(parsed));
        auto layout = whisper::read_model_layout(entry->file);
        if (!std::holds_alternative<std::unique_ptr<whisper::Model>>(layout)) return nullptr;
        entry->model = std::move(std::get<std::unique_ptr<whisper::Model>>(layout));
        loaded[index] = std::move(entry);
    }
    return loaded[index].get();
}

// Log-mel-like input: values in the front end's range, smooth along time.
std::vector<float> mel_frames(const whisper::HyperParameters& h, int frames) {
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    std::vector<float> mel(static_cast<std::size_t>(h.n_mels) * frames);
    for (int c = 0; c < h.n_mels; ++c) {
        float value = 0.0f;
        for (int t = 0; t < frames; ++t) {
            value = 0.8f * value + normal(random);
            mel[static_cast<std::size_t>(c) * frames + t] = value;
        }
    }
    return mel;
}

const whisper::Model* model_or_skip(benchmark::State& state) {
    const Loaded* loaded = load(state.range(0));
    if (loaded == nullptr) state.SkipWithError("the model does not load; run scripts/get-model (--f16)");
    state.SetLabel(std::string(model_files[state.range(0)]) + (state.range(1) == 1 ? ", 1 thread" : ", all cores"));
    return loaded ? loaded->model.get() : nullptr;
}

void BM_Encoder(benchmark::State& state) {
    const whisper::Model* model = model_or_skip(state);
    if (model == nullptr) return;
    transcribe_math::ThreadPool pool(static_cast<unsigned>(state.range(1)));
    const int frames = 2 * model->hparams.n_audio_ctx;
    const std::vector<float> mel = mel_frames(model->hparams, frames);
    whisper::Encoder encoder(*model);
    for (auto _ : state) encoder.encode(pool, mel.data(), frames, 0, frames, [] { return false; });
}
BENCHMARK(BM_Encoder)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

struct Encoded {
    std::vector<float> audio;
    int positions;
};

Encoded encoded(const whisper::Model& model, transcribe_math::ThreadPool& pool) {
    const int frames = 2 * model.hparams.n_audio_ctx;
    const std::vector<float> mel = mel_frames(model.hparams, frames);
    whisper::Encoder encoder(model);
    encoder.encode(pool, mel.data(), frames, 0, frames, [] { return false; });
    const std::size_t size = static_cast<std::size_t>(encoder.positions()) * model.hparams.n_audio_state;
    return {std::vector<float>(encoder.output(), encoder.output() + size), encoder.positions()};
}

void BM_DecoderAudio(benchmark::State& state) {
    const whisper::Model* model = model_or_skip(state);
    if (model == nullptr) return;
    transcribe_math::ThreadPool pool(static_cast<unsigned>(state.range(1)));
    const Encoded audio = encoded(*model, pool);
    whisper::Decoder decoder(*model);
    for (auto _ : state) decoder.set_audio(pool, audio.audio.data(), audio.positions);
}
BENCHMARK(BM_DecoderAudio)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// "per_token" is the time of one fed token.
void BM_DecoderWindow(benchmark::State& state) {
    constexpr int text_tokens = 150;
    const whisper::Model* model = model_or_skip(state);
    if (model == nullptr) return;
    transcribe_math::ThreadPool pool(static_cast<unsigned>(state.range(1)));
    const Encoded audio = encoded(*model, pool);
    whisper::Decoder decoder(*model);
    decoder.set_audio(pool, audio.audio.data(), audio.positions);
    const whisper::SpecialTokens& s = model->special;
    const int prompt[] = {s.sot, s.language_begin + 2, s.transcribe};
    std::mt19937 random(5);
    std::uniform_int_distribution<int> text(0, s.eot - 1);
    for (auto _ : state) {
        decoder.reset();
        decoder.feed(pool, prompt);
        for (int i = 0; i < text_tokens; ++i) {
            const int token = text(random);
            benchmark::DoNotOptimize(decoder.feed(pool, std::span<const int>(&token, 1)));
        }
    }
    state.counters["per_token"] = benchmark::Counter(static_cast<double>(text_tokens + 1),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecoderWindow)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same window as a beam search of five feeds it: after the prompt, five
// candidates a step side by side, each caching its own tokens after the
// prompt they share. "per_step" is the
// time of one step of all five.
void BM_DecoderBeam(benchmark::State& state) {
    constexpr int steps = 150, beams = 5;
    const whisper::Model* model = model_or_skip(state);
    if (model == nullptr) return;
    transcribe_math::ThreadPool pool(static_cast<unsigned>(state.range(1)));
    const Encoded audio = encoded(*model, pool);
    whisper::Decoder decoder(*model);
    decoder.reserve(3, beams, steps);
    decoder.set_audio(pool, audio.audio.data(), audio.positions);
    const whisper::SpecialTokens& s = model->special;
    const int prompt[] = {s.sot, s.language_begin + 2, s.transcribe};
    const int sequences[beams] = {0, 1, 2, 3, 4};
    std::mt19937 random(5);
    std::uniform_int_distribution<int> text(0, s.eot - 1);
    for (auto _ : state) {
        decoder.reset();
        decoder.feed(pool, prompt);
        for (int i = 0; i < steps; ++i) {
            int tokens[beams];
            for (int& token : tokens) token = text(random);
            benchmark::DoNotOptimize(decoder.feed_sequences(pool, sequences, tokens));
        }
    }
    state.counters["per_step"] = benchmark::Counter(
        static_cast<double>(steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecoderBeam)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
