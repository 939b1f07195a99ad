// Matrix products in the shapes of Whisper base (512 wide) and small (768
// wide): the encoder's 1500 frames times each projection, and the decoder's
// one token (greedy) and five (the candidates of a beam search) times the
// same weights and the 51865-token output. Arguments:
// rows of x, weight rows, weight columns, weight type, threads (0 = all).
// And the products inside the encoder's attention, one block of 128 queries
// of one head (64 wide) against 1500 positions: the scores (x 128 by 64, b
// 64 by 1500) and their sums of values (x 128 by 1500, b 1500 by 64), on one
// thread. "FLOP/s" counts a multiply-add as two.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tensor_ops.h"

namespace {

using transcribe_math::WeightType;

std::vector<float> random_values(std::size_t n) {
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> values(n);
    for (float& v : values) v = distribution(generator);
    return values;
}

std::vector<std::uint8_t> weight_bytes(WeightType type, std::int64_t rows, std::int64_t cols) {
    const std::vector<float> values = random_values(static_cast<std::size_t>(rows * cols));
    if (type == WeightType::q8_0) {
        std::vector<std::uint8_t> blocks(values.size() / 32 * 34), panels(blocks.size());
        transcribe_math::quantize_q8_0(values.data(), rows * cols, blocks.data());
        transcribe_math::q8_0_rows_to_panels(blocks.data(), rows, cols, panels.data());
        return panels;
    }
    std::vector<std::uint8_t> bytes(values.size() * 2);
    auto* halves = reinterpret_cast<std::uint16_t*>(bytes.data());
    for (std::size_t j = 0; j < values.size(); ++j) halves[j] = transcribe_math::f32_to_f16(values[j]);
    return bytes;
}

void BM_Matmul(benchmark::State& state) {
    const std::int64_t m = state.range(0), rows = state.range(1), cols = state.range(2);
    const auto type = static_cast<WeightType>(state.range(3));
    transcribe_math::ThreadPool pool(static_cast<unsigned>(state.range(4)));
    const std::vector<std::uint8_t> bytes = weight_bytes(type, rows, cols);
    const transcribe_math::Weights w{type, bytes.data(), rows, cols};
    const std::vector<float> x = random_values(static_cast<std::size_t>(m * cols));
    const std::vector<float> bias = random_values(static_cast<std::size_t>(rows));
    std::vector<float> y(static_cast<std::size_t>(m * rows));
    for (auto _ : state) {
        transcribe_math::matmul(pool, x.data(), m, w, bias.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["FLOP/s"] = benchmark::Counter(2.0 * static_cast<double>(m * rows * cols),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"m", "rows", "cols", "type", "threads"});
    for (const std::int64_t type : {1, 8})
        for (const std::int64_t threads : {1, 0}) {
            for (const std::int64_t width : {512, 768}) {
                b->Args({1500, width, width, type, threads});
                b->Args({1500, 4 * width, width, type, threads});
                b->Args({1500, width, 4 * width, type, threads});
                for (const std::int64_t m : {1, 5}) {
                    b->Args({m, width, width, type, threads});
                    b->Args({m, 4 * width, width, type, threads});
                    b->Args({m, width, 4 * width, type, threads});
                    b->Args({m, 51865, width, type, threads});
                }
            }
        }
}
BENCHMARK(BM_Matmul)->Apply(shapes)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Arguments: rows of x, columns of x (rows of b), columns of b.
void BM_Multiply(benchmark::State& state) {
    const std::int64_t m = state.range(0), k = state.range(1), n = state.range(2);
    const std::vector<float> x = random_values(static_cast<std::size_t>(m * k));
    const std::vector<float> b = random_values(static_cast<std::size_t>(k * n));
    std::vector<float> y(static_cast<std::size_t>(m * n));
    for (auto _ : state) {
        transcribe_math::multiply(x.data(), m, k, b.data(), n, n, y.data(), n);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["FLOP/s"] =
        benchmark::Counter(2.0 * static_cast<double>(m * k * n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Multiply)->Args({128, 64, 1500})->Args({128, 1500, 64})->Unit(benchmark::kMicrosecond);

}  // namespace
