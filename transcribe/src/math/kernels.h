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

// A Q8_0 product of many rows of x, as every vectorised path runs it, read
// straight from the weights' panels: a chunk of 16 blocks at a time, strips
// of strip_rows rows of x meet tiles of `panels` panels (16 rows each); the
// chunk's blocks of a block of 64 weight rows stay in cache while the strips
// pass. `tile` sums one strip times one tile over `count` blocks into
// tile_sums (strip row t at t * 16 * panels): at[t] is the first block of
// strip row t, panel[p] the tile's p-th panel from the chunk's first block
// on. The rows after the last whole panel are summed the same way, one by
// one. Compiled for AVX2.
struct PanelBlocks {
    const std::uint8_t* values;   // block b at b * q8_0_panel_block_bytes
    const std::uint16_t* scales;  // block b at b * q8_0_panel_rows
};
struct Q8Tiling {
    std::int64_t strip_rows;  // at most 8
    std::int64_t panels;      // 1 or 2
    void (*tile)(const QuantizedRows& x, const std::int64_t* at, const PanelBlocks* panel, std::int64_t count,
                 float* tile_sums);
};
void q8_matmul_tiled(const Q8Tiling& tiling, const QuantizedRows& x, std::int64_t i0, std::int64_t i1,
                     const Weights& w, const float* bias, float* y, std::int64_t r0, std::int64_t r1);

// Up to three rows of x times the Q8_0 weight rows [r0, r1), all after the
// last whole panel, summed as the few-rows products sum: per block and per
// four columns into one of eight lanes, the lanes added at the end as an
// eight-lane horizontal sum adds them. Compiled for AVX2.
void q8_few_rows_after_panels(const QuantizedRows& x, std::int64_t m, const Weights& w, const float* bias, float* y,
                              std::int64_t r0, std::int64_t r1);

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

inline std::uint16_t q8_0_scale_bits(const std::uint8_t* block) {
    std::uint16_t bits;
    std::memcpy(&bits, block, sizeof bits);
    return bits;
}

// The Q8_0 panel layout (see tensor_ops.h).
inline constexpr std::int64_t q8_0_panel_block_bytes = q8_0_panel_rows * q8_0_block_values;
inline constexpr std::uint8_t q8_0_offset = 0x80;

inline std::int64_t q8_0_panel_count(const Weights& w) { return w.rows / q8_0_panel_rows; }

inline std::int64_t q8_0_panel_bytes(const Weights& w) {
    return q8_0_panel_rows * (w.cols / q8_0_block_values) * q8_0_block_bytes;
}

inline PanelBlocks q8_0_panel(const Weights& w, std::int64_t panel, std::int64_t block) {
    const std::uint8_t* start = static_cast<const std::uint8_t*>(w.data) + panel * q8_0_panel_bytes(w);
    const std::int64_t blocks = w.cols / q8_0_block_values;
    return {start + block * q8_0_panel_block_bytes,
            reinterpret_cast<const std::uint16_t*>(start + blocks * q8_0_panel_block_bytes) + block * q8_0_panel_rows};
}

// A row after the last whole panel, as plain Q8_0 blocks.
inline const std::uint8_t* q8_0_tail_row(const Weights& w, std::int64_t row) {
    const std::int64_t first = q8_0_panel_count(w) * q8_0_panel_rows;
    return static_cast<const std::uint8_t*>(w.data) + q8_0_panel_count(w) * q8_0_panel_bytes(w) +
           (row - first) * (w.cols / q8_0_block_values) * q8_0_block_bytes;
}

// The 32 values of block `block` of a row, and its scale as half-precision
// bits; for single rows (an embedding), not for products.
inline std::uint16_t q8_0_block_of_row(const Weights& w, std::int64_t row, std::int64_t block, std::int8_t* values) {
    if (row >= q8_0_panel_count(w) * q8_0_panel_rows) {
        const std::uint8_t* plain = q8_0_tail_row(w, row) + block * q8_0_block_bytes;
        std::memcpy(values, plain + 2, q8_0_block_values);
        return q8_0_scale_bits(plain);
    }
    const PanelBlocks panel = q8_0_panel(w, row / q8_0_panel_rows, block);
    const std::int64_t lane = row % q8_0_panel_rows;
    for (std::int64_t step = 0; step < q8_0_block_values / 4; ++step)
        for (std::int64_t t = 0; t < 4; ++t)
            values[4 * step + t] =
                static_cast<std::int8_t>(panel.values[(step * q8_0_panel_rows + lane) * 4 + t] ^ q8_0_offset);
    std::uint16_t bits;
    std::memcpy(&bits, panel.scales + lane, sizeof bits);
    return bits;
}

}  // namespace transcribe_math::detail
