// The engine with the Whisper models from scripts/get-model (in
// ${XDG_CACHE_HOME:-~/.cache}/voxtrellis/models, or VOXTRELLIS_TEST_MODELS):
// the load time and the memory a loaded model takes, and a run over 3, 10 and
// 30 s of German dictation on one thread and on all cores. "x_realtime" is the run's
// time as a fraction of the audio's length (below 1: faster than spoken);
// "peak_mib" is the process's peak resident memory after the runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictation/wav_layout.h"
#include "peak_memory.h"
#include "tests/support/test_environment.h"
#include "transcribe.h"

namespace {

namespace fs = std::filesystem;

constexpr int sample_rate = 16000;
const char* const model_files[] = {"whisper-base-Q8_0.gguf", "whisper-base-F16.gguf", "whisper-small-Q8_0.gguf"};

fs::path model_path(std::int64_t index) { return vox::test_env::model_folder() / model_files[index]; }

void append_clip(const fs::path& path, std::vector<float>& samples) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto wav = vox::find_wav_layout(bytes);
    if (!wav) return;
    for (std::size_t i = 0; i + 1 < wav->data.size(); i += 2) {
        samples.push_back(static_cast<float>(static_cast<std::int16_t>(wav->data[i] | (wav->data[i + 1] << 8))) /
                          32768.0f);
    }
}

// German sentences spoken one after the other, the clearly recognised ones
// first, as many whole ones as fit and then silence, as a dictation ends
// after a sentence; when not even one fits (a live preview of 3 s), the
// first one cut where the length ends.
std::vector<float> dictation(std::int64_t seconds) {
    static const std::vector<std::vector<float>> sentences = [] {
        std::vector<std::vector<float>> all;
        for (int i : {2, 4, 5, 3, 1}) {
            append_clip(fs::path(VOX_SOURCE_DIR) / ("tests/recognition/clips/de_" + std::to_string(i) + ".wav"),
                        all.emplace_back());
        }
        return all;
    }();
    const auto length = static_cast<std::size_t>(seconds * sample_rate);
    std::vector<float> samples;
    for (std::size_t i = 0; samples.size() + sentences[i % sentences.size()].size() <= length; ++i) {
        const std::vector<float>& sentence = sentences[i % sentences.size()];
        samples.insert(samples.end(), sentence.begin(), sentence.end());
    }
    if (samples.empty()) samples.assign(sentences[0].begin(), sentences[0].begin() + static_cast<long>(length));
    samples.resize(length, 0.0f);
    return samples;
}

struct Loaded {
    transcribe_model* model = nullptr;
    transcribe_session* session = nullptr;
    ~Loaded() {
        transcribe_session_free(session);
        transcribe_model_free(model);
    }
};

bool load(benchmark::State& state, std::int64_t model, int threads, Loaded& loaded) {
    const fs::path path = model_path(model);
    transcribe_model_load_params params;
    transcribe_model_load_params_init(&params);
    if (transcribe_model_load_file(path.string().c_str(), &params, &loaded.model) != TRANSCRIBE_OK) {
        state.SkipWithError((path.string() + " does not load; run scripts/get-model").c_str());
        return false;
    }
    transcribe_session_params session;
    transcribe_session_params_init(&session);
    session.n_threads = threads;
    return transcribe_session_init(loaded.model, &session, &loaded.session) == TRANSCRIBE_OK;
}

// Arguments: model index.
void BM_LoadModel(benchmark::State& state) {
    const double before = vox::bench::resident_mib();
    double loaded_mib = 0;
    for (auto _ : state) {
        Loaded loaded;
        if (!load(state, state.range(0), 1, loaded)) return;
        loaded_mib = vox::bench::resident_mib() - before;
    }
    state.SetLabel(model_files[state.range(0)]);
    state.counters["loaded_mib"] = loaded_mib;
}
BENCHMARK(BM_LoadModel)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arguments: model index, seconds of speech, threads (0: all cores).
void BM_Transcribe(benchmark::State& state) {
    Loaded loaded;
    if (!load(state, state.range(0), static_cast<int>(state.range(2)), loaded)) return;
    const std::int64_t seconds = state.range(1);
    const std::vector<float> audio = dictation(seconds);
    transcribe_run_params run;
    transcribe_run_params_init(&run);
    run.language = "de";
    for (auto _ : state) {
        if (transcribe_run(loaded.session, audio.data(), static_cast<std::int32_t>(audio.size()), &run) !=
            TRANSCRIBE_OK) {
            state.SkipWithError("the run failed");
            return;
        }
    }
    state.SetLabel(std::string(model_files[state.range(0)]) + (state.range(2) == 1 ? ", 1 thread" : ", all cores"));
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(seconds * state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_mib"] = vox::bench::peak_resident_mib();
}
BENCHMARK(BM_Transcribe)
    ->ArgsProduct({{0, 1, 2}, {3, 10, 30}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
