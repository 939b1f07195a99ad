// One minute of captured audio converted to 16 kHz, as the audio thread does
// on every stop. "x_realtime" is minutes of audio per minute of CPU time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/audio/resampler.h"
#include "core/audio/sample_mixing.h"

namespace {

std::vector<float> tone(std::size_t n, uint32_t rate) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / rate));
    return x;
}

void report_minutes(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ResampleMonoMinute(benchmark::State& state) {
    auto rate = static_cast<uint32_t>(state.range(0));
    auto input = tone(static_cast<std::size_t>(rate) * 60, rate);
    for (auto _ : state) benchmark::DoNotOptimize(vox::resample_to_16k(input, rate));
    report_minutes(state);
}
BENCHMARK(BM_ResampleMonoMinute)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// 48 kHz stereo: the callback mixes each 10 ms block to mono, then the
// recording is resampled.
void BM_StereoMinuteMixedAndResampled(benchmark::State& state) {
    constexpr uint32_t rate = 48000;
    auto mono = tone(static_cast<std::size_t>(rate) * 60, rate);
    std::vector<int16_t> stereo(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        stereo[2 * i] = stereo[2 * i + 1] = static_cast<int16_t>(std::lround(mono[i] * 32767));
    }
    constexpr std::size_t block = 2 * rate / 100;
    for (auto _ : state) {
        vox::SampleBuffer buffer;
        buffer.samples.reserve(static_cast<std::size_t>(rate) * 30);
        std::atomic<float> level{0.0f};
        for (std::size_t at = 0; at < stereo.size(); at += block) {
            vox::on_input_samples(buffer, level, 2, std::span<const int16_t>(stereo.data() + at, block));
        }
        benchmark::DoNotOptimize(vox::resample_to_16k(buffer.samples, rate));
    }
    report_minutes(state);
}
BENCHMARK(BM_StereoMinuteMixedAndResampled)->Unit(benchmark::kMillisecond);

}  // namespace
