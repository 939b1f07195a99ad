#pragma once
// What each processor path supplies. The matrix product's split into blocks
// and its threading are shared (matmul.cpp); a path computes single blocks.
#include <cstdint>
#include <cstring>

#include "tensor_ops.h"

namespace transcribe_math::detail {

struct Kernels {
    // Columns [col, col + count) of a weight row as floats; for Q8_0, col is
    // a multiple of 32 and count too, unless the range ends the row.
    void (*dequantize)(const Weights& w, std::int64_t row, std::int64_t col, std::int64_t count, float* out);
    // y for all m rows of x and the weight rows [r0, r1); for a few rows of x.
    void (*matmul_few_rows)(const float* x, std::int64_t m, const Weights& w, const float* bias, float* y,
                            std::int64_t r0, std::int64_t r1);
    // The block of y with rows [i0, i1) and columns [r0, r1), at most
    // block_weight_rows columns wide.
    void (*matmul_block)(const float* x, std::int64_t i0, std::int64_t i1, const Weights& w, const float* bias,
                         float* y, std::int64_t r0, std::int64_t r1);
    void (*layer_norm)(const float* x, std::int64_t m, std::int64_t n, const float* gamma, const float* beta,
                       float eps, float* y);
    void (*gelu)(float* x, std::int64_t n);
    void (*softmax)(float* x, std::int64_t n);
    void (*add)(float* x, const float* y, std::int64_t n);
};

inline constexpr std::int64_t block_weight_rows = 64;

const Kernels& plain_kernels();
const Kernels& avx2_kernels();
const Kernels& active_kernels();
bool cpu_runs_avx2();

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
