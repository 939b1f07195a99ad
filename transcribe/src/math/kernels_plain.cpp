// The reference path: straightforward loops that every processor runs and
// that the tests hold the vectorised path against.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kernels.h"

namespace transcribe_math::detail {
namespace {

void dequantize(const Weights& w, std::int64_t row, std::int64_t col, std::int64_t count, float* out) {
    switch (w.type) {
        case WeightType::f32:
            std::memcpy(out, static_cast<const float*>(w.data) + row * w.cols + col, count * sizeof(float));
            return;
        case WeightType::f16: {
            const std::uint16_t* values = f16_row(w, row) + col;
            for (std::int64_t j = 0; j < count; ++j) out[j] = f16_to_f32(values[j]);
            return;
        }
        case WeightType::q8_0: {
            std::int8_t values[q8_0_block_values];
            for (std::int64_t j = 0; j < count; j += q8_0_block_values) {
                const float scale = f16_to_f32(q8_0_block_of_row(w, row, (col + j) / q8_0_block_values, values));
                const std::int64_t n = std::min(q8_0_block_values, count - j);
                for (std::int64_t v = 0; v < n; ++v) out[j + v] = scale * values[v];
            }
            return;
        }
    }
}

// Eight partial sums, which the compiler can keep in the baseline's vector
// registers, make the fallback several times faster than one running sum.
float dot(const float* a, const float* b, std::int64_t n) {
    constexpr std::int64_t lanes = 8;
    float partial[lanes] = {};
    std::int64_t j = 0;
    for (; j + lanes <= n; j += lanes)
        for (std::int64_t lane = 0; lane < lanes; ++lane) partial[lane] += a[j + lane] * b[j + lane];
    float sum = 0.0f;
    for (const float p : partial) sum += p;
    for (; j < n; ++j) sum += a[j] * b[j];
    return sum;
}

// Four weight rows at a time, so that each row of x is read once per four.
void matmul_block(const float* x, std::int64_t i0, std::int64_t i1, const Weights& w, const float* bias, float* y,
                  std::int64_t r0, std::int64_t r1) {
    constexpr std::int64_t rows_at_once = 4;
    const std::int64_t k = w.cols;
    std::vector<float> rows(rows_at_once * k);
    for (std::int64_t r = r0; r < r1; r += rows_at_once) {
        const std::int64_t count = std::min(rows_at_once, r1 - r);
        for (std::int64_t t = 0; t < count; ++t) dequantize(w, r + t, 0, k, rows.data() + t * k);
        for (std::int64_t i = i0; i < i1; ++i)
            for (std::int64_t t = 0; t < count; ++t)
                y[i * w.rows + r + t] = dot(x + i * k, rows.data() + t * k, k) + (bias ? bias[r + t] : 0.0f);
    }
}

void matmul_few_rows(const float* x, std::int64_t m, const Weights& w, const float* bias, float* y, std::int64_t r0,
                     std::int64_t r1) {
    matmul_block(x, 0, m, w, bias, y, r0, r1);
}

// The rule every path follows to the bit: the scale and its inverse in
// float, rounding to nearest even, a block too small or too large for the
// inverse to be finite (or a value that is not a number) counted as zeros.
void quantize_rows(const float* x, std::int64_t i0, std::int64_t i1, const QuantizedRows& q) {
    const std::int64_t blocks = q.k / q8_0_block_values;
    for (std::int64_t i = i0; i < i1; ++i) {
        for (std::int64_t b = 0; b < blocks; ++b) {
            const float* values = x + i * q.k + b * q8_0_block_values;
            std::int8_t* out = q.values + i * q.k + b * q8_0_block_values;
            float largest = 0.0f;
            for (std::int64_t j = 0; j < q8_0_block_values; ++j) largest = std::max(largest, std::fabs(values[j]));
            const float scale = largest / 127.0f;
            float inverse = 1.0f / scale;
            if (!(scale > 0.0f) || !std::isfinite(inverse)) inverse = 0.0f;
            std::int32_t sum = 0;
            for (std::int64_t j = 0; j < q8_0_block_values; ++j) {
                const float scaled = values[j] * inverse;
                out[j] = static_cast<std::int8_t>(std::isnan(scaled) ? 0.0f : std::nearbyint(scaled));
                sum += out[j];
            }
            q.scales[i * blocks + b] = scale;
            q.sums[i * blocks + b] = sum;
        }
    }
}

// Each block's products summed exactly in integers, then scaled. A row's
// blocks are taken out of their panel once for all rows of x.
void q8_matmul_block(const QuantizedRows& x, std::int64_t i0, std::int64_t i1, const Weights& w, const float* bias,
                     float* y, std::int64_t r0, std::int64_t r1) {
    const std::int64_t blocks = w.cols / q8_0_block_values;
    std::vector<std::int8_t> row(static_cast<std::size_t>(w.cols));
    std::vector<float> scales(static_cast<std::size_t>(blocks));
    for (std::int64_t r = r0; r < r1; ++r) {
        for (std::int64_t b = 0; b < blocks; ++b)
            scales[b] = f16_to_f32(q8_0_block_of_row(w, r, b, row.data() + b * q8_0_block_values));
        for (std::int64_t i = i0; i < i1; ++i) {
            const std::int8_t* values = x.values + i * x.k;
            float sum = 0.0f;
            for (std::int64_t b = 0; b < blocks; ++b) {
                std::int32_t dot = 0;
                for (std::int64_t j = b * q8_0_block_values; j < (b + 1) * q8_0_block_values; ++j)
                    dot += values[j] * row[j];
                sum += scales[b] * x.scales[i * blocks + b] * static_cast<float>(dot);
            }
            y[i * w.rows + r] = sum + (bias ? bias[r] : 0.0f);
        }
    }
}

void q8_matmul_few_rows(const QuantizedRows& x, std::int64_t m, const Weights& w, const float* bias, float* y,
                        std::int64_t r0, std::int64_t r1) {
    q8_matmul_block(x, 0, m, w, bias, y, r0, r1);
}

void multiply(const float* x, std::int64_t m, std::int64_t k, const float* b, std::int64_t ldb, std::int64_t n,
              float* y, std::int64_t ldy) {
    for (std::int64_t i = 0; i < m; ++i) {
        float* row = y + i * ldy;
        std::fill(row, row + n, 0.0f);
        for (std::int64_t c = 0; c < k; ++c) {
            const float xc = x[i * k + c];
            const float* b_row = b + c * ldb;
            for (std::int64_t j = 0; j < n; ++j) row[j] += xc * b_row[j];
        }
    }
}

void layer_norm(const float* x, std::int64_t m, std::int64_t n, const float* gamma, const float* beta, float eps,
                float* y) {
    for (std::int64_t i = 0; i < m; ++i, x += n, y += n) {
        float sum = 0.0f;
        for (std::int64_t j = 0; j < n; ++j) sum += x[j];
        const float mean = sum / static_cast<float>(n);
        float squares = 0.0f;
        for (std::int64_t j = 0; j < n; ++j) squares += (x[j] - mean) * (x[j] - mean);
        const float inverse = 1.0f / std::sqrt(squares / static_cast<float>(n) + eps);
        for (std::int64_t j = 0; j < n; ++j) y[j] = (x[j] - mean) * inverse * gamma[j] + beta[j];
    }
}

void gelu(float* x, std::int64_t n) {
    for (std::int64_t j = 0; j < n; ++j) x[j] = 0.5f * x[j] * (1.0f + std::erf(x[j] * 0.70710678118654752f));
}

void softmax(float* x, std::int64_t n) {
    const float largest = n > 0 ? *std::max_element(x, x + n) : 0.0f;
    if (largest == -std::numeric_limits<float>::infinity()) {
        std::fill(x, x + n, 0.0f);  // nothing to attend to
        return;
    }
    float sum = 0.0f;
    for (std::int64_t j = 0; j < n; ++j) sum += x[j] = std::exp(x[j] - largest);
    const float inverse = 1.0f / sum;
    for (std::int64_t j = 0; j < n; ++j) x[j] *= inverse;
}

void add(float* x, const float* y, std::int64_t n) {
    for (std::int64_t j = 0; j < n; ++j) x[j] += y[j];
}

void to_f16(const float* x, std::int64_t n, std::uint16_t* out) {
    for (std::int64_t j = 0; j < n; ++j) out[j] = f32_to_f16(x[j]);
}

}  // namespace

const Kernels& plain_kernels() {
    static const Kernels kernels{dequantize,      matmul_few_rows, matmul_block, quantize_rows, q8_matmul_few_rows,
                                 q8_matmul_block, multiply,        layer_norm,   gelu,          softmax,
                                 add,             to_f16};
    return kernels;
}

}  // namespace transcribe_math::detail
