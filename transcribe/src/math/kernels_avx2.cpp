// The vectorised path for processors with AVX2, FMA and F16C. Only the
// functions below are compiled for those instructions (the pragma comes after
// the includes, and no template is instantiated here), so the library still
// runs the plain path on older processors; nothing here is called before the
// processor check has passed.
#include <immintrin.h>

#include "kernels.h"

#pragma GCC target("avx2,fma,f16c")

namespace transcribe_math::detail {
namespace {

using i64 = std::int64_t;

// The product's blocks: x in strips of 6 rows times weights in panels of 16
// rows keeps 12 accumulators in registers; a block's 64 weight rows by 256
// columns, converted to floats (64 KB), stay in the second-level cache while
// the strips of x stream past them.
constexpr i64 strip_rows = 6;
constexpr i64 panel_rows = 16;
constexpr i64 panel_cols = 256;

inline i64 smaller(i64 a, i64 b) { return a < b ? a : b; }

inline float horizontal_sum(__m256 v) {
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
    return _mm_cvtss_f32(sum);
}

inline __m256 load_halves(const std::uint16_t* h) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)));
}

inline __m256 load_q8(const std::uint8_t* q) {
    return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))));
}

inline float q8_0_scale(const std::uint8_t* block) { return _cvtsh_ss(q8_0_scale_bits(block)); }

void dequantize(const Weights& w, i64 row, i64 col, i64 count, float* out) {
    if (w.type == WeightType::f32) {
        std::memcpy(out, static_cast<const float*>(w.data) + row * w.cols + col, count * sizeof(float));
    } else if (w.type == WeightType::f16) {
        const std::uint16_t* values = f16_row(w, row) + col;
        i64 j = 0;
        for (; j + 8 <= count; j += 8) _mm256_storeu_ps(out + j, load_halves(values + j));
        for (; j < count; ++j) out[j] = _cvtsh_ss(values[j]);
    } else {
        const std::uint8_t* block = q8_0_row(w, row) + col / q8_0_block_values * q8_0_block_bytes;
        for (i64 j = 0; j < count; j += q8_0_block_values, block += q8_0_block_bytes) {
            const __m256 scale = _mm256_set1_ps(q8_0_scale(block));
            for (i64 part = 0; part < 4; ++part)
                _mm256_storeu_ps(out + j + 8 * part, _mm256_mul_ps(load_q8(block + 2 + 8 * part), scale));
        }
    }
}

float dot_f32(const float* x, const float* w, i64 n) {
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    i64 k = 0;
    for (; k + 16 <= n; k += 16) {
        sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), _mm256_loadu_ps(w + k), sum0);
        sum1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k + 8), _mm256_loadu_ps(w + k + 8), sum1);
    }
    if (k + 8 <= n) {
        sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), _mm256_loadu_ps(w + k), sum0);
        k += 8;
    }
    float sum = horizontal_sum(_mm256_add_ps(sum0, sum1));
    for (; k < n; ++k) sum += x[k] * w[k];
    return sum;
}

float dot_f16(const float* x, const std::uint16_t* w, i64 n) {
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    i64 k = 0;
    for (; k + 16 <= n; k += 16) {
        sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), load_halves(w + k), sum0);
        sum1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k + 8), load_halves(w + k + 8), sum1);
    }
    if (k + 8 <= n) {
        sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), load_halves(w + k), sum0);
        k += 8;
    }
    float sum = horizontal_sum(_mm256_add_ps(sum0, sum1));
    for (; k < n; ++k) sum += x[k] * _cvtsh_ss(w[k]);
    return sum;
}

float dot_q8_0(const float* x, const std::uint8_t* block, i64 n) {
    __m256 sum = _mm256_setzero_ps();
    for (i64 k = 0; k < n; k += q8_0_block_values, block += q8_0_block_bytes) {
        __m256 part0 = _mm256_mul_ps(load_q8(block + 2), _mm256_loadu_ps(x + k));
        __m256 part1 = _mm256_mul_ps(load_q8(block + 10), _mm256_loadu_ps(x + k + 8));
        part0 = _mm256_fmadd_ps(load_q8(block + 18), _mm256_loadu_ps(x + k + 16), part0);
        part1 = _mm256_fmadd_ps(load_q8(block + 26), _mm256_loadu_ps(x + k + 24), part1);
        sum = _mm256_fmadd_ps(_mm256_add_ps(part0, part1), _mm256_set1_ps(q8_0_scale(block)), sum);
    }
    return horizontal_sum(sum);
}

float dot_row(const float* x, const Weights& w, i64 row) {
    if (w.type == WeightType::f16) return dot_f16(x, f16_row(w, row), w.cols);
    if (w.type == WeightType::q8_0) return dot_q8_0(x, q8_0_row(w, row), w.cols);
    return dot_f32(x, static_cast<const float*>(w.data) + row * w.cols, w.cols);
}

// One row of x times four converted weight rows, over n columns.
inline void dot4(const float* x, const float* rows, i64 stride, i64 n, float* sums) {
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    i64 k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 xk = _mm256_loadu_ps(x + k);
        s0 = _mm256_fmadd_ps(xk, _mm256_load_ps(rows + k), s0);
        s1 = _mm256_fmadd_ps(xk, _mm256_load_ps(rows + stride + k), s1);
        s2 = _mm256_fmadd_ps(xk, _mm256_load_ps(rows + 2 * stride + k), s2);
        s3 = _mm256_fmadd_ps(xk, _mm256_load_ps(rows + 3 * stride + k), s3);
    }
    sums[0] = horizontal_sum(s0);
    sums[1] = horizontal_sum(s1);
    sums[2] = horizontal_sum(s2);
    sums[3] = horizontal_sum(s3);
    for (; k < n; ++k)
        for (i64 t = 0; t < 4; ++t) sums[t] += x[k] * rows[t * stride + k];
}

// Several rows of x: four weight rows at a time are converted once, a chunk
// of columns at a time into the first-level cache, and every row of x is
// multiplied with them there.
void matmul_converted_rows(const float* x, i64 m, const Weights& w, const float* bias, float* y, i64 r0, i64 r1) {
    constexpr i64 chunk = 512;
    alignas(32) float rows[4][chunk];
    for (i64 r = r0; r < r1; r += 4) {
        const i64 count = smaller(4, r1 - r);
        for (i64 k0 = 0; k0 < w.cols; k0 += chunk) {
            const i64 cols = smaller(chunk, w.cols - k0);
            for (i64 t = 0; t < 4; ++t) {
                if (t < count)
                    dequantize(w, r + t, k0, cols, rows[t]);
                else
                    std::memset(rows[t], 0, sizeof rows[t]);
            }
            for (i64 i = 0; i < m; ++i) {
                float sums[4];
                dot4(x + i * w.cols + k0, rows[0], chunk, cols, sums);
                float* out = y + i * w.rows + r;
                for (i64 t = 0; t < count; ++t) out[t] = (k0 == 0 ? (bias ? bias[r + t] : 0.0f) : out[t]) + sums[t];
            }
        }
    }
}

// Up to three rows of x are bound by reading the weights: each weight row is
// multiplied straight from its own format.
void matmul_few_rows(const float* x, i64 m, const Weights& w, const float* bias, float* y, i64 r0, i64 r1) {
    if (m >= 4) {
        matmul_converted_rows(x, m, w, bias, y, r0, r1);
        return;
    }
    for (i64 r = r0; r < r1; ++r)
        for (i64 i = 0; i < m; ++i) y[i * w.rows + r] = dot_row(x + i * w.cols, w, r) + (bias ? bias[r] : 0.0f);
}

// Eight rows of eight floats turned into eight columns.
inline void transpose8(const float* rows, i64 stride, float* columns, i64 column_stride) {
    __m256 r[8], t[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm256_load_ps(rows + i * stride);
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        r[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
        r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xee);
        r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xee);
    }
    for (int i = 0; i < 4; ++i) {
        _mm256_store_ps(columns + i * column_stride, _mm256_permute2f128_ps(r[i], r[i + 4], 0x20));
        _mm256_store_ps(columns + (i + 4) * column_stride, _mm256_permute2f128_ps(r[i], r[i + 4], 0x31));
    }
}

// Weight rows [r0, r1), columns [k0, k0 + cols), laid out panel after panel,
// each panel column after column with its 16 rows side by side; rows past r1
// are zero. Eight rows are converted at a time and transposed in registers.
void pack_panels(const Weights& w, i64 r0, i64 r1, i64 k0, i64 cols, float* panels) {
    alignas(32) float rows[8][panel_cols];
    const i64 padded_rows = (r1 - r0 + panel_rows - 1) / panel_rows * panel_rows;
    for (i64 j = 0; j < padded_rows; j += 8) {
        for (i64 t = 0; t < 8; ++t) {
            if (r0 + j + t < r1)
                dequantize(w, r0 + j + t, k0, cols, rows[t]);
            else
                std::memset(rows[t], 0, sizeof rows[t]);
        }
        float* panel = panels + j / panel_rows * panel_rows * cols + j % panel_rows;
        i64 k = 0;
        for (; k + 8 <= cols; k += 8) transpose8(rows[0] + k, panel_cols, panel + k * panel_rows, panel_rows);
        for (; k < cols; ++k)
            for (i64 t = 0; t < 8; ++t) panel[k * panel_rows + t] = rows[t][k];
    }
}

struct Tile {
    __m256 sums[strip_rows][2];
};

inline void multiply_add(const float* x, __m256 w0, __m256 w1, __m256& sum0, __m256& sum1) {
    const __m256 xi = _mm256_broadcast_ss(x);
    sum0 = _mm256_fmadd_ps(xi, w0, sum0);
    sum1 = _mm256_fmadd_ps(xi, w1, sum1);
}

// The accumulators are locals, not the tile's array, so that they stay in
// registers through the loop.
inline Tile multiply_panel(const float* const* x_rows, const float* panel, i64 cols) {
    const float *x0 = x_rows[0], *x1 = x_rows[1], *x2 = x_rows[2], *x3 = x_rows[3], *x4 = x_rows[4], *x5 = x_rows[5];
    __m256 s00 = _mm256_setzero_ps(), s01 = s00, s10 = s00, s11 = s00, s20 = s00, s21 = s00;
    __m256 s30 = s00, s31 = s00, s40 = s00, s41 = s00, s50 = s00, s51 = s00;
    for (i64 k = 0; k < cols; ++k, panel += panel_rows) {
        const __m256 w0 = _mm256_load_ps(panel), w1 = _mm256_load_ps(panel + 8);
        multiply_add(x0 + k, w0, w1, s00, s01);
        multiply_add(x1 + k, w0, w1, s10, s11);
        multiply_add(x2 + k, w0, w1, s20, s21);
        multiply_add(x3 + k, w0, w1, s30, s31);
        multiply_add(x4 + k, w0, w1, s40, s41);
        multiply_add(x5 + k, w0, w1, s50, s51);
    }
    return Tile{{{s00, s01}, {s10, s11}, {s20, s21}, {s30, s31}, {s40, s41}, {s50, s51}}};
}

// Adds the tile to y, or on the first column block sets y to it plus bias.
void store_tile(const Tile& tile, float* y, i64 stride, i64 rows, i64 cols, const float* bias, bool first) {
    if (rows == strip_rows && cols == panel_rows) {
        const __m256 start0 = bias ? _mm256_loadu_ps(bias) : _mm256_setzero_ps();
        const __m256 start1 = bias ? _mm256_loadu_ps(bias + 8) : _mm256_setzero_ps();
        for (i64 i = 0; i < strip_rows; ++i, y += stride) {
            const __m256 base0 = first ? start0 : _mm256_loadu_ps(y);
            const __m256 base1 = first ? start1 : _mm256_loadu_ps(y + 8);
            _mm256_storeu_ps(y, _mm256_add_ps(base0, tile.sums[i][0]));
            _mm256_storeu_ps(y + 8, _mm256_add_ps(base1, tile.sums[i][1]));
        }
        return;
    }
    alignas(32) float sums[strip_rows][panel_rows];
    for (i64 i = 0; i < strip_rows; ++i) {
        _mm256_store_ps(sums[i], tile.sums[i][0]);
        _mm256_store_ps(sums[i] + 8, tile.sums[i][1]);
    }
    for (i64 i = 0; i < rows; ++i, y += stride)
        for (i64 j = 0; j < cols; ++j) y[j] = (first ? (bias ? bias[j] : 0.0f) : y[j]) + sums[i][j];
}

void matmul_block(const float* x, i64 i0, i64 i1, const Weights& w, const float* bias, float* y, i64 r0, i64 r1) {
    alignas(32) float panels[block_weight_rows * panel_cols];
    for (i64 k0 = 0; k0 < w.cols; k0 += panel_cols) {
        const i64 cols = smaller(panel_cols, w.cols - k0);
        pack_panels(w, r0, r1, k0, cols, panels);
        for (i64 i = i0; i < i1; i += strip_rows) {
            const i64 rows = smaller(strip_rows, i1 - i);
            // A short strip repeats its last row, so that the kernel reads only rows of x.
            const float* x_rows[strip_rows];
            for (i64 t = 0; t < strip_rows; ++t) x_rows[t] = x + (i + smaller(t, rows - 1)) * w.cols + k0;
            for (i64 j = r0; j < r1; j += panel_rows) {
                const Tile tile = multiply_panel(x_rows, panels + (j - r0) * cols, cols);
                store_tile(tile, y + i * w.rows + j, w.rows, rows, smaller(panel_rows, r1 - j),
                           bias ? bias + j : nullptr, k0 == 0);
            }
        }
    }
}

// e^x to within a few units in the last place; 0 below the normal range.
inline __m256 exp256(__m256 x) {
    const __m256 underflow = _mm256_cmp_ps(x, _mm256_set1_ps(-87.3f), _CMP_GE_OQ);
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.3f)), _mm256_set1_ps(88.3f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693145751953125f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(1.428606765330187045e-06f), r);
    // Taylor series to the 7th power: |r| <= ln 2 / 2 leaves an error below float precision.
    __m256 p = _mm256_set1_ps(1.0f / 5040.0f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 720.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_and_ps(_mm256_mul_ps(p, _mm256_castsi256_ps(exponent)), underflow);
}

// GELU through erfc, which keeps its relative precision for negative x where
// 1 + erf(x) cancels: erfc(z) = t e^(-z^2 + P(t)), t = 1 / (1 + z / 2), with
// a fractional error below 1.2e-7 (Numerical Recipes' Chebyshev fit).
inline __m256 gelu256(__m256 x) {
    const __m256 z = _mm256_mul_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x), _mm256_set1_ps(0.70710678118654752f));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(z, _mm256_set1_ps(0.5f), one));
    const float coefficients[] = {0.17087277f, -0.82215223f, 1.48851587f, -1.13520398f, 0.27886807f,
                                  -0.18628806f, 0.09678418f, 0.37409196f, 1.00002368f, -1.26551223f};
    __m256 p = _mm256_set1_ps(coefficients[0]);
    for (int c = 1; c < 10; ++c) p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(coefficients[c]));
    const __m256 erfc = _mm256_mul_ps(t, exp256(_mm256_fnmadd_ps(z, z, p)));
    const __m256 half_x = _mm256_mul_ps(x, _mm256_set1_ps(0.5f));
    const __m256 positive = _mm256_fnmadd_ps(half_x, erfc, x);  // x (1 - erfc / 2)
    const __m256 negative = _mm256_mul_ps(half_x, erfc);
    return _mm256_blendv_ps(negative, positive, _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GE_OQ));
}

void gelu(float* x, i64 n) {
    i64 j = 0;
    for (; j + 8 <= n; j += 8) _mm256_storeu_ps(x + j, gelu256(_mm256_loadu_ps(x + j)));
    if (j < n) {
        alignas(32) float tail[8] = {};
        std::memcpy(tail, x + j, (n - j) * sizeof(float));
        _mm256_store_ps(tail, gelu256(_mm256_load_ps(tail)));
        std::memcpy(x + j, tail, (n - j) * sizeof(float));
    }
}

float largest_of(const float* x, i64 n) {
    __m256 largest = _mm256_set1_ps(-__builtin_inff());
    i64 j = 0;
    for (; j + 8 <= n; j += 8) largest = _mm256_max_ps(largest, _mm256_loadu_ps(x + j));
    __m128 half = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
    half = _mm_max_ps(half, _mm_movehl_ps(half, half));
    float result = _mm_cvtss_f32(_mm_max_ss(half, _mm_movehdup_ps(half)));
    for (; j < n; ++j) result = x[j] > result ? x[j] : result;
    return result;
}

void softmax(float* x, i64 n) {
    const float largest = largest_of(x, n);
    if (largest == -__builtin_inff()) {
        std::memset(x, 0, n * sizeof(float));  // nothing to attend to
        return;
    }
    const __m256 shift = _mm256_set1_ps(largest);
    __m256 sums = _mm256_setzero_ps();
    i64 j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 e = exp256(_mm256_sub_ps(_mm256_loadu_ps(x + j), shift));
        _mm256_storeu_ps(x + j, e);
        sums = _mm256_add_ps(sums, e);
    }
    float sum = horizontal_sum(sums);
    if (j < n) {
        alignas(32) float tail[8];
        for (i64 t = 0; t < 8; ++t) tail[t] = j + t < n ? x[j + t] - largest : -__builtin_inff();
        _mm256_store_ps(tail, exp256(_mm256_load_ps(tail)));
        for (i64 t = 0; j + t < n; ++t) sum += x[j + t] = tail[t];
    }
    const float inverse = 1.0f / sum;
    j = 0;
    for (; j + 8 <= n; j += 8) _mm256_storeu_ps(x + j, _mm256_mul_ps(_mm256_loadu_ps(x + j), _mm256_set1_ps(inverse)));
    for (; j < n; ++j) x[j] *= inverse;
}

float row_sum(const float* x, i64 n) {
    __m256 sums = _mm256_setzero_ps();
    i64 j = 0;
    for (; j + 8 <= n; j += 8) sums = _mm256_add_ps(sums, _mm256_loadu_ps(x + j));
    float sum = horizontal_sum(sums);
    for (; j < n; ++j) sum += x[j];
    return sum;
}

float row_squares(const float* x, i64 n, float mean) {
    const __m256 c = _mm256_set1_ps(mean);
    __m256 sums = _mm256_setzero_ps();
    i64 j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + j), c);
        sums = _mm256_fmadd_ps(d, d, sums);
    }
    float sum = horizontal_sum(sums);
    for (; j < n; ++j) sum += (x[j] - mean) * (x[j] - mean);
    return sum;
}

void layer_norm(const float* x, i64 m, i64 n, const float* gamma, const float* beta, float eps, float* y) {
    for (i64 i = 0; i < m; ++i, x += n, y += n) {
        const float mean = row_sum(x, n) / static_cast<float>(n);
        const float inverse = 1.0f / __builtin_sqrtf(row_squares(x, n, mean) / static_cast<float>(n) + eps);
        const __m256 mean8 = _mm256_set1_ps(mean), inverse8 = _mm256_set1_ps(inverse);
        i64 j = 0;
        for (; j + 8 <= n; j += 8) {
            const __m256 normed = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + j), mean8), inverse8);
            _mm256_storeu_ps(y + j, _mm256_fmadd_ps(normed, _mm256_loadu_ps(gamma + j), _mm256_loadu_ps(beta + j)));
        }
        for (; j < n; ++j) y[j] = (x[j] - mean) * inverse * gamma[j] + beta[j];
    }
}

void add(float* x, const float* y, i64 n) {
    i64 j = 0;
    for (; j + 8 <= n; j += 8) _mm256_storeu_ps(x + j, _mm256_add_ps(_mm256_loadu_ps(x + j), _mm256_loadu_ps(y + j)));
    for (; j < n; ++j) x[j] += y[j];
}

}  // namespace

const Kernels& avx2_kernels() {
    static const Kernels kernels{dequantize, matmul_few_rows, matmul_block, layer_norm, gelu, softmax, add};
    return kernels;
}

}  // namespace transcribe_math::detail
