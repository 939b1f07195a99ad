// The cost of one parallel_for with next to no work, which the decoder pays
// hundreds of times per token: on a pool of all hardware threads, calls
// back to back and calls with a pause in between (the workers gone to sleep).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tensor_ops.h"

namespace {

void BM_ParallelForBackToBack(benchmark::State& state) {
    transcribe_math::ThreadPool pool(0);
    std::atomic<std::int64_t> total{0};
    for (auto _ : state)
        pool.parallel_for(state.range(0), [&](std::int64_t begin, std::int64_t end) { total += end - begin; });
    benchmark::DoNotOptimize(total.load());
}
BENCHMARK(BM_ParallelForBackToBack)->Arg(8)->Arg(64)->UseRealTime();

void BM_ParallelForAfterIdle(benchmark::State& state) {
    transcribe_math::ThreadPool pool(0);
    std::atomic<std::int64_t> total{0};
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
        pool.parallel_for(64, [&](std::int64_t begin, std::int64_t end) { total += end - begin; });
    }
    benchmark::DoNotOptimize(total.load());
}
BENCHMARK(BM_ParallelForAfterIdle)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
