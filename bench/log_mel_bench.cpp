// The front end over 30 s of audio (one full window), on one thread and on
// all. "x_realtime" is seconds of audio per second of wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "log_mel.h"

namespace {

void BM_LogMel30s(benchmark::State& state) {
    std::vector<float> samples(16000 * 30);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * (200.0 + i * 0.01) * i / 16000.0));
    transcribe_math::ThreadPool pool(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(transcribe_impl::whisper::log_mel_spectrogram(samples, 80, pool));
    state.counters["x_realtime"] =
        benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogMel30s)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
