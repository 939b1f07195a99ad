// Splits a matrix product into blocks for the pool. Few rows of x (the
// decoder, one token at a time) are bound by reading the weights, so the
// weight rows are shared out; many rows (the encoder) are bound by arithmetic,
// so blocks of rows of x times blocks of weight rows are shared out, each
// small enough to stay in cache. Before a product with Q8_0 weights, x is
// quantised the same way, once for all blocks.
#include <algorithm>
#include <vector>

#include "kernels.h"

namespace transcribe_math {
namespace {

using i64 = std::int64_t;

constexpr i64 few_rows_limit = 8;
constexpr i64 min_block_x_rows = 48;
constexpr i64 x_row_step = 6;
// A block's weights, packed once per block, stay in cache while the rows of
// x stream past them: as floats 64 KB per 256 columns, so blocks of x stay
// short enough for the rows to stay in cache too; as bytes a quarter of that,
// so blocks of x may be longer and the packing happens less often.
constexpr i64 max_block_x_rows = 256;
constexpr i64 max_block_quantized_rows = 1024;
// Below this many multiply-adds a product runs on the calling thread alone,
// because waking the pool would cost more.
constexpr i64 inline_work = 1 << 15;
// Likewise for quantising x, counted in values.
constexpr i64 inline_quantize = 1 << 14;

i64 ceil_div(i64 a, i64 b) { return (a + b - 1) / b; }

void fill_with_bias(i64 m, const Weights& w, const float* bias, float* y) {
    for (i64 i = 0; i < m; ++i)
        for (i64 r = 0; r < w.rows; ++r) y[i * w.rows + r] = bias ? bias[r] : 0.0f;
}

// rows(r0, r1) computes y for every row of x and the weight rows [r0, r1).
template <class Rows>
void share_weight_rows(ThreadPool& pool, i64 m, const Weights& w, const Rows& rows) {
    if (m * w.rows * w.cols < inline_work) {
        rows(0, w.rows);
        return;
    }
    pool.parallel_for(w.rows, [&](i64 begin, i64 end) { rows(begin, end); });
}

// block(i0, i1, r0, r1) computes y for the rows [i0, i1) of x and the weight
// rows [r0, r1).
template <class Block>
void share_blocks(ThreadPool& pool, i64 m, const Weights& w, i64 max_x_rows, const Block& block) {
    const i64 weight_blocks = ceil_div(w.rows, detail::block_weight_rows);
    // Enough blocks that every thread gets several, for balance on a busy machine.
    const i64 wanted_x_blocks = ceil_div(4 * static_cast<i64>(pool.size()), weight_blocks);
    const i64 x_blocks = std::clamp(wanted_x_blocks, ceil_div(m, max_x_rows),
                                    std::max<i64>(1, m / min_block_x_rows));
    const i64 x_block_rows = ceil_div(ceil_div(m, x_blocks), x_row_step) * x_row_step;
    const i64 tasks = weight_blocks * ceil_div(m, x_block_rows);
    auto run = [&](i64 begin, i64 end) {
        for (i64 task = begin; task < end; ++task) {
            const i64 i0 = task / weight_blocks * x_block_rows;
            const i64 r0 = task % weight_blocks * detail::block_weight_rows;
            block(i0, std::min(m, i0 + x_block_rows), r0, std::min(w.rows, r0 + detail::block_weight_rows));
        }
    };
    if (m * w.rows * w.cols < inline_work)
        run(0, tasks);
    else
        pool.parallel_for(tasks, run);
}

// The quantised rows stay with the calling thread from call to call, so
// that steady use allocates nothing.
detail::QuantizedRows quantize(ThreadPool& pool, const detail::Kernels& kernels, const float* x, i64 m, i64 k) {
    thread_local std::vector<std::int8_t> values;
    thread_local std::vector<float> scales;
    thread_local std::vector<std::int32_t> sums;
    const auto count = static_cast<std::size_t>(m * k);
    if (values.size() < count) values.resize(count);
    if (scales.size() < count / q8_0_block_values) {
        scales.resize(count / q8_0_block_values);
        sums.resize(count / q8_0_block_values);
    }
    const detail::QuantizedRows q{k, values.data(), scales.data(), sums.data()};
    if (m * k < inline_quantize)
        kernels.quantize_rows(x, 0, m, q);
    else
        pool.parallel_for(m, [&](i64 begin, i64 end) { kernels.quantize_rows(x, begin, end, q); });
    return q;
}

}  // namespace

void matmul(ThreadPool& pool, const float* x, std::int64_t m, const Weights& w, const float* bias, float* y) {
    if (m <= 0 || w.rows <= 0) return;
    if (w.cols <= 0) {
        fill_with_bias(m, w, bias, y);
        return;
    }
    const detail::Kernels& kernels = detail::active_kernels();
    if (w.type == WeightType::q8_0) {
        const detail::QuantizedRows q = quantize(pool, kernels, x, m, w.cols);
        if (m <= few_rows_limit)
            share_weight_rows(pool, m, w,
                              [&](i64 r0, i64 r1) { kernels.q8_matmul_few_rows(q, m, w, bias, y, r0, r1); });
        else
            share_blocks(pool, m, w, max_block_quantized_rows, [&](i64 i0, i64 i1, i64 r0, i64 r1) {
                kernels.q8_matmul_block(q, i0, i1, w, bias, y, r0, r1);
            });
        return;
    }
    if (m <= few_rows_limit)
        share_weight_rows(pool, m, w, [&](i64 r0, i64 r1) { kernels.matmul_few_rows(x, m, w, bias, y, r0, r1); });
    else
        share_blocks(pool, m, w, max_block_x_rows, [&](i64 i0, i64 i1, i64 r0, i64 r1) {
            kernels.matmul_block(x, i0, i1, w, bias, y, r0, r1);
        });
}

}  // namespace transcribe_math
