#pragma once
// What each processor path supplies. The matrix product's split into blocks
// and its threading are shared (matmul.cpp); a path computes single blocks.
#include <cstdint>
#include <cstring>

#include "tensor_ops.h"

namespace transcribe_math::detail {

// Rows of x quantised the way Q8_0 weights are, so that a product with
// Q8_0 weights runs on 8-bit integers: per row k / 32 blocks, each a scale
// d = max|x| / 127 and 32 values q = round(x / d) in [-127, 127], and the
// block's sum of q (for products that offset the weights to unsigned bytes).
struct QuantizedRows {
    std::int64_t k;
    std::int8_t* values;  // row i at i * k
    float* scales;        // row i at i * k / 32, as the sums
    std::int32_t* sums;
};

struct Kernels {
    // Columns [col, col + count) of a weight row as floats; for Q8_0, col is
    // a multiple of 32 and count too, unless the range ends the row.
    void (*dequantize)(const Weights& w, std::int64_t row, std::int64_t col, std::int64_t count, float* out);
    // y for all m rows of x and the weight rows [r0, r1); for a few rows of x
    // and F32 or F16 weights (Q8_0 weights take the q8_ entries below).
    void (*matmul_few_rows)(const float* x, std::int64_t m, const Weights& w, const float* bias, float* y,
                            std::int64_t r0, std::int64_t r1);
    // The block of y with rows [i0, i1) and columns [r0, r1), at most
    // block_weight_rows columns wide.
    void (*matmul_block)(const float* x, std::int64_t i0, std::int64_t i1, const Weights& w, const float* bias,
                         float* y, std::int64_t r0, std::int64_t r1);
    // Rows [i0, i1) of x, k floats each, into q.
    void (*quantize_rows)(const float* x, std::int64_t i0, std::int64_t i1, const QuantizedRows& q);
    // As matmul_few_rows and matmul_block, for Q8_0 weights and quantised x.
    void (*q8_matmul_few_rows)(const QuantizedRows& x, std::int64_t m, const Weights& w, const float* bias, float* y,
                               std::int64_t r0, std::int64_t r1);
    void (*q8_matmul_block)(const QuantizedRows& x, std::int64_t i0, std::int64_t i1, const Weights& w,
                            const float* bias, float* y, std::int64_t r0, std::int64_t r1);
    void (*multiply)(const float* x, std::int64_t m, std::int64_t k, const float* b, std::int64_t ldb, std::int64_t n,
                     float* y, std::int64_t ldy);
    void (*layer_norm)(const float* x, std::int64_t m, std::int64_t n, const float* gamma, const float* beta,
                       float eps, float* y);
    void (*gelu)(float* x, std::int64_t n);
    void (*softmax)(float* x, std::int64_t n);
    void (*add)(float* x, const float* y, std::int64_t n);
    void (*to_f16)(const float* x, std::int64_t n, std::uint16_t* out);
};

inline constexpr std::int64_t block_weight_rows = 64;

// Weight rows [r0, r1) and blocks [b0, b0 + count) of a Q8_0 matrix laid out
// for products that broadcast four bytes of x: groups of group_rows rows (a
// multiple of 4), each block of a group as 8 steps of four bytes of every
// row, row after row; with offset, each byte plus 128 (as unsigned). Rows
// past r1 are zero, up to a whole pair of groups. values holds count * 32
// bytes per row, scales (the rows' block scales, zero past r1) count floats
// per row, both group by group. Compiled for AVX2: for the vectorised paths.
void pack_q8_0_rows(const Weights& w, std::int64_t r0, std::int64_t r1, std::int64_t b0, std::int64_t count,
                    std::int64_t group_rows, bool offset, std::uint8_t* values, float* scales);

// A Q8_0 product of many rows of x, as every vectorised path runs it: the
// weights of a block of rows are packed a chunk of 16 blocks at a time (see
// pack_q8_0_rows) and stay in cache while strips of strip_rows rows of x meet
// tiles of two groups of weight rows. `tile` sums one strip times one tile
// over `count` blocks into tile_sums (strip row t at t * 2 * group_rows):
// at[t] is the first block of strip row t, panel and scales those of the
// tile's first group. Compiled for AVX2.
struct Q8Tiling {
    std::int64_t strip_rows;  // at most 8
    std::int64_t group_rows;  // a multiple of 4, at most 16
    bool offset;              // the weights packed plus 128
    void (*tile)(const QuantizedRows& x, const std::int64_t* at, const std::uint8_t* panel, const float* scales,
                 std::int64_t count, float* tile_sums);
};
void q8_matmul_tiled(const Q8Tiling& tiling, const QuantizedRows& x, std::int64_t i0, std::int64_t i1,
                     const Weights& w, const float* bias, float* y, std::int64_t r0, std::int64_t r1);

// Weight rows [r0, r1) and columns [k0, k0 + cols) of any type as floats, in
// panels of 16 rows, each panel column after column with its rows side by
// side; rows past r1 are zero, up to a whole pair of panels. Compiled for AVX2.
void pack_float_panels(const Weights& w, std::int64_t r0, std::int64_t r1, std::int64_t k0, std::int64_t cols,
                       float* panels);
inline constexpr std::int64_t float_panel_rows = 16;
inline constexpr std::int64_t float_panel_cols = 256;

// A tile of rows by cols sums (row i at sums + i * sums_stride) added to y
// (row i at y + i * y_stride), or on the first chunk of columns stored there
// with the bias added. Compiled for AVX2.
void store_sums(const float* sums, std::int64_t sums_stride, std::int64_t rows, std::int64_t cols, float* y,
                std::int64_t y_stride, const float* bias, bool first);

const Kernels& plain_kernels();
const Kernels& avx2_kernels();
const Kernels& avx_vnni_kernels();
const Kernels& avx512_kernels();
const Kernels& active_kernels();
bool cpu_runs(KernelPath path);

inline const std::uint16_t* f16_row(const Weights& w, std::int64_t row) {
    return static_cast<const std::uint16_t*>(w.data) + row * w.cols;
}

inline const std::uint8_t* q8_0_row(const Weights& w, std::int64_t row) {
    return static_cast<const std::uint8_t*>(w.data) + row * (w.cols / q8_0_block_values) * q8_0_block_bytes;
}

inline std::uint16_t q8_0_scale_bits(const std::uint8_t* block) {
    std::uint16_t bits;
    std::memcpy(&bits, block, sizeof bits);
    return bits;
}

}  // namespace transcribe_math::detail
