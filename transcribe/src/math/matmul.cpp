// Splits a matrix product into blocks for the pool. Few rows of x (the
// decoder, one token at a time) are bound by reading the weights, so the
// weight rows are shared out; many rows (the encoder) are bound by arithmetic,
// so blocks of rows of x times blocks of weight rows are shared out, each
// small enough to stay in cache.
#include <algorithm>

#include "kernels.h"

namespace transcribe_math {
namespace {

constexpr std::int64_t few_rows_limit = 8;
constexpr std::int64_t min_block_x_rows = 48;
constexpr std::int64_t max_block_x_rows = 256;
constexpr std::int64_t x_row_step = 6;
// Below this many multiply-adds a product runs on the calling thread alone,
// because waking the pool would cost more.
constexpr std::int64_t inline_work = 1 << 15;

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

void fill_with_bias(std::int64_t m, const Weights& w, const float* bias, float* y) {
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t r = 0; r < w.rows; ++r) y[i * w.rows + r] = bias ? bias[r] : 0.0f;
}

void matmul_few_rows(ThreadPool& pool, const detail::Kernels& kernels, const float* x, std::int64_t m,
                     const Weights& w, const float* bias, float* y) {
    if (m * w.rows * w.cols < inline_work) {
        kernels.matmul_few_rows(x, m, w, bias, y, 0, w.rows);
        return;
    }
    pool.parallel_for(w.rows, [&](std::int64_t begin, std::int64_t end) {
        kernels.matmul_few_rows(x, m, w, bias, y, begin, end);
    });
}

void matmul_blocks(ThreadPool& pool, const detail::Kernels& kernels, const float* x, std::int64_t m,
                   const Weights& w, const float* bias, float* y) {
    const std::int64_t weight_blocks = ceil_div(w.rows, detail::block_weight_rows);
    // Enough blocks that every thread gets several, for balance on a busy machine.
    const std::int64_t wanted_x_blocks = ceil_div(4 * static_cast<std::int64_t>(pool.size()), weight_blocks);
    const std::int64_t x_blocks = std::clamp(wanted_x_blocks, ceil_div(m, max_block_x_rows),
                                             std::max<std::int64_t>(1, m / min_block_x_rows));
    const std::int64_t x_block_rows = ceil_div(ceil_div(m, x_blocks), x_row_step) * x_row_step;
    const std::int64_t tasks = weight_blocks * ceil_div(m, x_block_rows);
    auto run = [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t task = begin; task < end; ++task) {
            const std::int64_t i0 = task / weight_blocks * x_block_rows;
            const std::int64_t r0 = task % weight_blocks * detail::block_weight_rows;
            kernels.matmul_block(x, i0, std::min(m, i0 + x_block_rows), w, bias, y, r0,
                                 std::min(w.rows, r0 + detail::block_weight_rows));
        }
    };
    if (m * w.rows * w.cols < inline_work)
        run(0, tasks);
    else
        pool.parallel_for(tasks, run);
}

}  // namespace

void matmul(ThreadPool& pool, const float* x, std::int64_t m, const Weights& w, const float* bias, float* y) {
    if (m <= 0 || w.rows <= 0) return;
    if (w.cols <= 0) {
        fill_with_bias(m, w, bias, y);
        return;
    }
    const detail::Kernels& kernels = detail::active_kernels();
    if (m <= few_rows_limit)
        matmul_few_rows(pool, kernels, x, m, w, bias, y);
    else
        matmul_blocks(pool, kernels, x, m, w, bias, y);
}

}  // namespace transcribe_math
