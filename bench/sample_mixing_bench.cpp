// The stream's data callback for one 10 ms block at 48 kHz: conversion,
// mixing to mono, appending and the level. Runs on the sound server's thread,
// so it must stay far below the block's 10 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/audio/sample_mixing.h"

namespace {

constexpr std::size_t frames = 480;

template <class Sample>
std::vector<Sample> block(std::size_t channels, double scale) {
    std::vector<Sample> samples(frames * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<Sample>(scale * std::sin(0.05 * static_cast<double>(i / channels)));
    }
    return samples;
}

template <class Sample>
void run_callback_blocks(benchmark::State& state, double scale) {
    auto channels = static_cast<uint32_t>(state.range(0));
    auto samples = block<Sample>(channels, scale);
    vox::SampleBuffer buffer;
    buffer.samples.reserve(48000 * 30);
    std::atomic<float> level{0.0f};
    for (auto _ : state) {
        if (buffer.samples.size() + frames > buffer.samples.capacity()) buffer.samples.clear();
        vox::on_input_samples(buffer, level, channels, std::span<const Sample>(samples));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}
void BM_CallbackBlockI16(benchmark::State& state) { run_callback_blocks<int16_t>(state, 16000.0); }
void BM_CallbackBlockF32(benchmark::State& state) { run_callback_blocks<float>(state, 0.5); }
BENCHMARK(BM_CallbackBlockI16)->Arg(1)->Arg(2);
BENCHMARK(BM_CallbackBlockF32)->Arg(1)->Arg(2);

}  // namespace
