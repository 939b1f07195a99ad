// Splits matrix products into pieces for the pool. Few rows of x (the
// decoder, one token at a time) are bound by reading the weights, so the
// weight rows are shared out; many rows (the encoder) are bound by arithmetic,
// so blocks of rows of x times blocks of weight rows are shared out, each
// small enough to stay in cache. Q8_0 weights are shared out by whole panels
// of 16 rows, the layout they are stored in. Before products with Q8_0
// weights, x is quantised the same way, once for all of them; several
// products of the same x share one call of the pool.
#include <algorithm>
#include <vector>

#include "kernels.h"

namespace transcribe_math {
namespace {

using i64 = std::int64_t;

constexpr i64 few_rows_limit = 8;
constexpr i64 min_block_x_rows = 48;
constexpr i64 x_row_step = 6;
// A block's weights stay in cache while the rows of x stream past them: as
// floats (packed once per block) 64 KB per 256 columns, so blocks of x stay
// short enough for the rows to stay in cache too; as bytes a quarter of that,
// so blocks of x may be longer.
constexpr i64 max_block_x_rows = 256;
constexpr i64 max_block_quantized_rows = 1024;
// Below this many multiply-adds the products run on the calling thread alone,
// because waking the pool would cost more; and weight rows are shared out in
// groups of at least as many, so that a thread's share outweighs claiming it.
constexpr i64 inline_work = 1 << 15;
constexpr i64 min_piece_work = 1 << 16;
// Likewise for quantising x, counted in values.
constexpr i64 inline_quantize = 1 << 14;

i64 ceil_div(i64 a, i64 b) { return (a + b - 1) / b; }

// From four rows of x on (the candidates of a beam search), Q8_0 products
// go through the tiles of many rows: the few-rows kernel's cost per row and
// block made five candidates cost five greedy steps.
constexpr i64 q8_block_min_rows = 4;
bool few_rows(const Weights& w, i64 m) {
    return m <= few_rows_limit && (w.type != WeightType::q8_0 || m < q8_block_min_rows);
}

void fill_with_bias(i64 m, const Weights& w, const float* bias, float* y) {
    for (i64 i = 0; i < m; ++i)
        for (i64 r = 0; r < w.rows; ++r) y[i * w.rows + r] = bias ? bias[r] : 0.0f;
}

// The quantised rows stay with the calling thread from call to call.
detail::QuantizedRows quantize(ThreadPool& pool, const detail::Kernels& kernels, const float* x, i64 m, i64 k) {
    const auto count = static_cast<std::size_t>(m * k);
    const std::size_t blocks = count / q8_0_block_values;
    const detail::QuantizedRows q{k, thread_scratch<std::int8_t>(ScratchUse::quantized_values, count),
                                  thread_scratch<float>(ScratchUse::quantized_scales, blocks),
                                  thread_scratch<std::int32_t>(ScratchUse::quantized_sums, blocks)};
    if (m * k < inline_quantize)
        kernels.quantize_rows(x, 0, m, q);
    else
        pool.parallel_for(m, [&](i64 begin, i64 end) { kernels.quantize_rows(x, begin, end, q); });
    return q;
}

// One product's pieces: groups of group_rows weight rows for few rows of x,
// otherwise blocks of x_block_rows rows of x times block_weight_rows weight
// rows.
struct Pieces {
    i64 count;
    i64 group_rows;
    i64 weight_blocks;
    i64 x_block_rows;
};

Pieces pieces_of(const Product& p, i64 m, i64 threads) {
    if (few_rows(p.w, m)) {
        i64 group_rows = std::max<i64>(1, min_piece_work / (m * p.w.cols));
        if (p.w.type == WeightType::q8_0) group_rows = ceil_div(group_rows, q8_0_panel_rows) * q8_0_panel_rows;
        return {ceil_div(p.w.rows, group_rows), group_rows, 0, 0};
    }
    const i64 weight_blocks = ceil_div(p.w.rows, detail::block_weight_rows);
    const i64 max_x_rows = p.w.type == WeightType::q8_0 ? max_block_quantized_rows : max_block_x_rows;
    // Enough blocks that every thread gets several, for balance on a busy machine.
    const i64 wanted_x_blocks = ceil_div(4 * threads, weight_blocks);
    const i64 x_blocks =
        std::clamp(wanted_x_blocks, ceil_div(m, max_x_rows), std::max<i64>(1, m / min_block_x_rows));
    const i64 x_block_rows = ceil_div(ceil_div(m, x_blocks), x_row_step) * x_row_step;
    return {weight_blocks * ceil_div(m, x_block_rows), 0, weight_blocks, x_block_rows};
}

void run_pieces(const detail::Kernels& kernels, const float* x, const detail::QuantizedRows& q, i64 m,
                const Product& p, const Pieces& pieces, i64 begin, i64 end) {
    const bool quantized = p.w.type == WeightType::q8_0;
    if (few_rows(p.w, m)) {
        const i64 r0 = begin * pieces.group_rows, r1 = std::min(p.w.rows, end * pieces.group_rows);
        if (quantized)
            kernels.q8_matmul_few_rows(q, m, p.w, p.bias, p.y, r0, r1);
        else
            kernels.matmul_few_rows(x, m, p.w, p.bias, p.y, r0, r1);
        return;
    }
    for (i64 piece = begin; piece < end; ++piece) {
        const i64 i0 = piece / pieces.weight_blocks * pieces.x_block_rows;
        const i64 i1 = std::min(m, i0 + pieces.x_block_rows);
        const i64 r0 = piece % pieces.weight_blocks * detail::block_weight_rows;
        const i64 r1 = std::min(p.w.rows, r0 + detail::block_weight_rows);
        if (quantized)
            kernels.q8_matmul_block(q, i0, i1, p.w, p.bias, p.y, r0, r1);
        else
            kernels.matmul_block(x, i0, i1, p.w, p.bias, p.y, r0, r1);
    }
}

}  // namespace

void matmul(ThreadPool& pool, const float* x, std::int64_t m, std::span<const Product> products) {
    if (m <= 0) return;
    const detail::Kernels& kernels = detail::active_kernels();
    const i64 threads = pool.size();
    bool any_quantized = false;
    i64 total = 0, multiply_adds = 0;
    for (const Product& p : products) {
        if (p.w.rows > 0 && p.w.cols <= 0) fill_with_bias(m, p.w, p.bias, p.y);
        if (p.w.rows <= 0 || p.w.cols <= 0) continue;
        any_quantized = any_quantized || p.w.type == WeightType::q8_0;
        total += pieces_of(p, m, threads).count;
        multiply_adds += m * p.w.rows * p.w.cols;
    }
    if (total == 0) return;
    const detail::QuantizedRows q =
        any_quantized ? quantize(pool, kernels, x, m, products.front().w.cols) : detail::QuantizedRows{};
    // Pieces [begin, end) of all products counted one after the other.
    auto run = [&](i64 begin, i64 end) {
        i64 first = 0;
        for (const Product& p : products) {
            if (p.w.rows <= 0 || p.w.cols <= 0) continue;
            const Pieces pieces = pieces_of(p, m, threads);
            const i64 from = std::max<i64>(begin - first, 0), to = std::min<i64>(end - first, pieces.count);
            if (from < to) run_pieces(kernels, x, q, m, p, pieces, from, to);
            first += pieces.count;
            if (first >= end) return;
        }
    };
    if (multiply_adds < inline_work)
        run(0, total);
    else
        pool.parallel_for(total, run);
}

void matmul(ThreadPool& pool, const float* x, std::int64_t m, const Weights& w, const float* bias, float* y) {
    const Product product{w, bias, y};
    matmul(pool, x, m, std::span<const Product>(&product, 1));
}

}  // namespace transcribe_math
