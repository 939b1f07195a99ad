// The vectorised path for processors with AVX2, FMA and F16C. Only the
// functions below are compiled for those instructions (the pragma comes after
// the includes, and the only templates instantiated here are this file's
// own), so the library still runs the plain path on older processors; nothing
// here is called before the processor check has passed.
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
constexpr i64 panel_rows = float_panel_rows;
constexpr i64 panel_cols = float_panel_cols;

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

inline __m256 load_q8(const std::int8_t* q) {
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
        alignas(32) std::int8_t values[q8_0_block_values];
        for (i64 j = 0; j < count; j += q8_0_block_values) {
            const __m256 scale =
                _mm256_set1_ps(_cvtsh_ss(q8_0_block_of_row(w, row, (col + j) / q8_0_block_values, values)));
            for (i64 part = 0; part < 4; ++part)
                _mm256_storeu_ps(out + j + 8 * part, _mm256_mul_ps(load_q8(values + 8 * part), scale));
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

float dot_row(const float* x, const Weights& w, i64 row) {
    if (w.type == WeightType::f16) return dot_f16(x, f16_row(w, row), w.cols);
    return dot_f32(x, static_cast<const float*>(w.data) + row * w.cols, w.cols);
}

// Reading far ahead in each of several places at once keeps more of the
// memory's bandwidth busy than one stream does: a single row of x takes
// weight rows r, r + step, r + 2 step and r + 3 step together.
constexpr i64 prefetch_distance = 2048;

inline void prefetch(const void* p) {
    _mm_prefetch(static_cast<const char*>(p) + prefetch_distance, _MM_HINT_T0);
}

inline __m256 load_floats(const float* p) { return _mm256_loadu_ps(p); }
inline __m256 load_floats(const std::uint16_t* p) { return load_halves(p); }
inline float to_float(float v) { return v; }
inline float to_float(std::uint16_t h) { return _cvtsh_ss(h); }

// Rows r, r + step, r + 2 step and r + 3 step; the last `count` of them only
// when fewer are left (the others repeat row r). Every row's sum is made the
// same way, however the rows are grouped.
template <class T>
void one_row_times_four(const float* x, const T* values, i64 cols, const float* bias, float* y, i64 r, i64 step,
                        i64 count = 4) {
    const T* rows[4];
    for (i64 t = 0; t < 4; ++t) rows[t] = values + (r + (t < count ? t : 0) * step) * cols;
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    i64 k = 0;
    for (; k + 8 <= cols; k += 8) {
        const __m256 xk = _mm256_loadu_ps(x + k);
        if (k * sizeof(T) % 64 == 0)  // once per cache line
            for (const T* row : rows) prefetch(row + k);
        s0 = _mm256_fmadd_ps(xk, load_floats(rows[0] + k), s0);
        s1 = _mm256_fmadd_ps(xk, load_floats(rows[1] + k), s1);
        s2 = _mm256_fmadd_ps(xk, load_floats(rows[2] + k), s2);
        s3 = _mm256_fmadd_ps(xk, load_floats(rows[3] + k), s3);
    }
    float sums[4] = {horizontal_sum(s0), horizontal_sum(s1), horizontal_sum(s2), horizontal_sum(s3)};
    for (; k < cols; ++k)
        for (i64 t = 0; t < 4; ++t) sums[t] += x[k] * to_float(rows[t][k]);
    for (i64 t = 0; t < count; ++t) y[r + t * step] = sums[t] + (bias ? bias[r + t * step] : 0.0f);
}

template <class T>
void one_row(const float* x, const T* values, const Weights& w, const float* bias, float* y, i64 r0, i64 r1) {
    const i64 step = (r1 - r0) / 4;
    for (i64 r = r0; r < r0 + step; ++r) one_row_times_four(x, values, w.cols, bias, y, r, step);
    for (i64 r = r0 + 4 * step; r < r1; r += 4)
        one_row_times_four(x, values, w.cols, bias, y, r, 1, smaller(4, r1 - r));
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
    if (m == 1) {
        if (w.type == WeightType::f16)
            one_row(x, static_cast<const std::uint16_t*>(w.data), w, bias, y, r0, r1);
        else
            one_row(x, static_cast<const float*>(w.data), w, bias, y, r0, r1);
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
        pack_float_panels(w, r0, r1, k0, cols, panels);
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

// Products with Q8_0 weights on 8-bit integers. maddubs multiplies unsigned
// by signed bytes, so each weight's sign moves onto x's byte: |w| * (x sign
// of w) = w * x. Pairs of such products fit 16 bits (2 * 128 * 127), and
// madd with ones adds them up to sums of four in 32 bits.

inline float horizontal_max(__m256 v) {
    __m128 half = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    half = _mm_max_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_max_ss(half, _mm_movehdup_ps(half)));
}

inline std::int32_t horizontal_sum(__m256i v) {
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
    return _mm_cvtsi128_si32(sum);
}

// The plain path's rule, to the bit: max_ps returns its second operand when
// the first is not a number, which skips such values as std::max does there.
void quantize_rows(const float* x, i64 i0, i64 i1, const QuantizedRows& q) {
    const i64 blocks = q.k / q8_0_block_values;
    const __m256 sign_bit = _mm256_set1_ps(-0.0f);
    const __m256i byte_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (i64 i = i0; i < i1; ++i) {
        for (i64 b = 0; b < blocks; ++b) {
            const float* values = x + i * q.k + b * q8_0_block_values;
            __m256 v[4];
            __m256 largest = _mm256_setzero_ps();
            for (int part = 0; part < 4; ++part) {
                v[part] = _mm256_loadu_ps(values + 8 * part);
                largest = _mm256_max_ps(_mm256_andnot_ps(sign_bit, v[part]), largest);
            }
            const float scale = horizontal_max(largest) / 127.0f;
            float inverse = 1.0f / scale;
            if (!(scale > 0.0f) || !__builtin_isfinite(inverse)) inverse = 0.0f;
            const __m256 inverse8 = _mm256_set1_ps(inverse);
            __m256i n[4];
            for (int part = 0; part < 4; ++part) {
                const __m256 scaled = _mm256_mul_ps(v[part], inverse8);
                n[part] = _mm256_cvtps_epi32(_mm256_and_ps(scaled, _mm256_cmp_ps(scaled, scaled, _CMP_ORD_Q)));
            }
            const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(n[0], n[1]), _mm256_packs_epi32(n[2], n[3]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q.values + i * q.k + b * q8_0_block_values),
                                _mm256_permutevar8x32_epi32(bytes, byte_order));
            q.scales[i * blocks + b] = scale;
            q.sums[i * blocks + b] =
                horizontal_sum(_mm256_add_epi32(_mm256_add_epi32(n[0], n[1]), _mm256_add_epi32(n[2], n[3])));
        }
    }
}

inline __m256i load_bytes(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Eight sums of four products w * x, given |w| and w.
inline __m256i dot_bytes(__m256i w_magnitude, __m256i w, __m256i x) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(w_magnitude, _mm256_sign_epi8(x, w)), _mm256_set1_epi16(1));
}

// The signed weights of a panel's step for eight rows (stored plus 128).
inline __m256i load_weights(const std::uint8_t* step) {
    return _mm256_xor_si256(load_bytes(step), _mm256_set1_epi8(static_cast<char>(q8_0_offset)));
}

inline __m256 load_scales(const std::uint16_t* scales) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scales)));
}

inline std::int32_t four_bytes(const std::int8_t* x) {
    std::int32_t four;
    std::memcpy(&four, x, sizeof four);
    return four;
}

// Up to three rows of x are bound by reading the weights, which stream past
// once. Each sum is made as products of single rows have always been made:
// per block and per four columns (a lane of eight), the integer sum times
// the two scales is added into that lane's float sum, and the eight lanes
// are added at the end as horizontal_sum adds them. In a panel a step is one
// such lane of every row, so eight vectors, one per step, hold the lane sums
// of eight rows side by side.
//
// Eight rows of a panel (half = 0 or 1) times row i of x, the lanes added as
// horizontal_sum adds them. The first pass over a panel reads it ahead.
__m256 q8_panel_half_times_row(const QuantizedRows& x, i64 i, const Weights& w, i64 panel, i64 half) {
    const i64 blocks = w.cols / q8_0_block_values;
    const PanelBlocks first = q8_0_panel(w, panel, 0);
    const bool first_pass = i == 0 && half == 0;
    __m256 l0 = _mm256_setzero_ps(), l1 = l0, l2 = l0, l3 = l0, l4 = l0, l5 = l0, l6 = l0, l7 = l0;
    for (i64 b = 0; b < blocks; ++b) {
        const std::uint8_t* values = first.values + b * q8_0_panel_block_bytes + half * 32;
        if (first_pass)
            for (i64 line = 0; line < q8_0_panel_block_bytes; line += 64) prefetch(values + line);
        const __m256 scale = _mm256_mul_ps(load_scales(first.scales + b * q8_0_panel_rows + half * 8),
                                           _mm256_set1_ps(x.scales[i * blocks + b]));
        const std::int8_t* xb = x.values + i * x.k + b * q8_0_block_values;
        auto lane = [&](i64 step, __m256& sum) {
            const __m256i wq = load_weights(values + step * q8_0_panel_rows * 4);
            const __m256i dot = dot_bytes(_mm256_abs_epi8(wq), wq, _mm256_set1_epi32(four_bytes(xb + 4 * step)));
            sum = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot), scale, sum);
        };
        lane(0, l0);
        lane(1, l1);
        lane(2, l2);
        lane(3, l3);
        lane(4, l4);
        lane(5, l5);
        lane(6, l6);
        lane(7, l7);
    }
    const __m256 even = _mm256_add_ps(_mm256_add_ps(l0, l4), _mm256_add_ps(l2, l6));
    const __m256 odd = _mm256_add_ps(_mm256_add_ps(l1, l5), _mm256_add_ps(l3, l7));
    return _mm256_add_ps(even, odd);
}

// A row after the last whole panel, as plain blocks, times the m rows of x.
template <i64 M>
void q8_tail_row(const QuantizedRows& x, const Weights& w, const float* bias, float* y, i64 r) {
    const i64 blocks = w.cols / q8_0_block_values;
    const std::uint8_t* row = q8_0_tail_row(w, r);
    __m256 sums[M];
#pragma GCC unroll 8
    for (i64 i = 0; i < M; ++i) sums[i] = _mm256_setzero_ps();
    for (i64 b = 0; b < blocks; ++b) {
        const std::uint8_t* block = row + b * q8_0_block_bytes;
        const __m256i wq = load_bytes(block + 2);
        const __m256i magnitude = _mm256_abs_epi8(wq);
        const float scale = q8_0_scale(block);
#pragma GCC unroll 8
        for (i64 i = 0; i < M; ++i) {
            const __m256i dot = dot_bytes(magnitude, wq, load_bytes(x.values + i * x.k + b * q8_0_block_values));
            sums[i] =
                _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot), _mm256_set1_ps(scale * x.scales[i * blocks + b]), sums[i]);
        }
    }
#pragma GCC unroll 8
    for (i64 i = 0; i < M; ++i) y[i * w.rows + r] = horizontal_sum(sums[i]) + (bias ? bias[r] : 0.0f);
}

// The weight rows [r0, r1) start a panel and end one or the matrix.
void q8_matmul_few_rows(const QuantizedRows& x, i64 m, const Weights& w, const float* bias, float* y, i64 r0, i64 r1) {
    const i64 panel_end = q8_0_panel_count(w) * q8_0_panel_rows;
    for (i64 r = r0; r < r1 && r < panel_end; r += q8_0_panel_rows) {
        for (i64 half = 0; half < 2; ++half) {
            const i64 first = r + 8 * half;
            const __m256 start = bias ? _mm256_loadu_ps(bias + first) : _mm256_setzero_ps();
            for (i64 i = 0; i < m; ++i) {
                const __m256 sums = q8_panel_half_times_row(x, i, w, r / q8_0_panel_rows, half);
                _mm256_storeu_ps(y + i * w.rows + first, _mm256_add_ps(sums, start));
            }
        }
    }
    q8_few_rows_after_panels(x, m, w, bias, y, r0 > panel_end ? r0 : panel_end, r1);
}

// Products of many rows: one vector holds the next four bytes of eight rows
// of a panel, and a broadcast of four bytes of x meets all of them. Strips
// of 4 rows of x times a panel's 16 rows keep 8 integer sums and the
// operands in the 16 vector registers; the scaled sums of finished blocks
// wait in the first-level cache.
constexpr i64 q8_strip_rows = 4;
constexpr i64 q8_tile_rows = q8_0_panel_rows;

inline void dot_step(const std::int8_t* x, __m256i w0, __m256i m0, __m256i w1, __m256i m1, __m256i& d0, __m256i& d1) {
    const __m256i xs = _mm256_set1_epi32(four_bytes(x));
    d0 = _mm256_add_epi32(d0, dot_bytes(m0, w0, xs));
    d1 = _mm256_add_epi32(d1, dot_bytes(m1, w1, xs));
}

inline void add_scaled(__m256i d0, __m256i d1, __m256 scale0, __m256 scale1, float x_scale, float* sums) {
    const __m256 xs = _mm256_set1_ps(x_scale);
    _mm256_storeu_ps(sums, _mm256_fmadd_ps(_mm256_cvtepi32_ps(d0), _mm256_mul_ps(scale0, xs), _mm256_loadu_ps(sums)));
    _mm256_storeu_ps(sums + 8,
                     _mm256_fmadd_ps(_mm256_cvtepi32_ps(d1), _mm256_mul_ps(scale1, xs), _mm256_loadu_ps(sums + 8)));
}

// One tile over `count` blocks. The integer sums are named locals, not an
// array, so that they stay in registers.
void q8_tile(const QuantizedRows& x, const i64* at, const PanelBlocks* panel, i64 count, float* tile) {
    for (i64 i = 0; i < q8_strip_rows * q8_tile_rows; ++i) tile[i] = 0.0f;
    const std::uint8_t* values = panel[0].values;
    const std::uint16_t* scales = panel[0].scales;
    for (i64 b = 0; b < count; ++b, values += q8_0_panel_block_bytes, scales += q8_0_panel_rows) {
        const std::int8_t* x0 = x.values + (at[0] + b) * q8_0_block_values;
        const std::int8_t* x1 = x.values + (at[1] + b) * q8_0_block_values;
        const std::int8_t* x2 = x.values + (at[2] + b) * q8_0_block_values;
        const std::int8_t* x3 = x.values + (at[3] + b) * q8_0_block_values;
        const __m256i zero = _mm256_setzero_si256();
        __m256i d00 = zero, d01 = zero, d10 = zero, d11 = zero, d20 = zero, d21 = zero, d30 = zero, d31 = zero;
#pragma GCC unroll 8
        for (i64 k = 0; k < q8_0_block_values; k += 4) {
            const __m256i w0 = load_weights(values + q8_0_panel_rows * k);
            const __m256i w1 = load_weights(values + q8_0_panel_rows * k + 32);
            const __m256i m0 = _mm256_abs_epi8(w0), m1 = _mm256_abs_epi8(w1);
            dot_step(x0 + k, w0, m0, w1, m1, d00, d01);
            dot_step(x1 + k, w0, m0, w1, m1, d10, d11);
            dot_step(x2 + k, w0, m0, w1, m1, d20, d21);
            dot_step(x3 + k, w0, m0, w1, m1, d30, d31);
        }
        const __m256 scale0 = load_scales(scales), scale1 = load_scales(scales + 8);
        add_scaled(d00, d01, scale0, scale1, x.scales[at[0] + b], tile + 0 * q8_tile_rows);
        add_scaled(d10, d11, scale0, scale1, x.scales[at[1] + b], tile + 1 * q8_tile_rows);
        add_scaled(d20, d21, scale0, scale1, x.scales[at[2] + b], tile + 2 * q8_tile_rows);
        add_scaled(d30, d31, scale0, scale1, x.scales[at[3] + b], tile + 3 * q8_tile_rows);
    }
}

void q8_matmul_block(const QuantizedRows& x, i64 i0, i64 i1, const Weights& w, const float* bias, float* y, i64 r0,
                     i64 r1) {
    q8_matmul_tiled({q8_strip_rows, 1, q8_tile}, x, i0, i1, w, bias, y, r0, r1);
}

// y = x b with b read in place: strips of 6 rows of x times 16 columns of b
// (two vectors of each row of b) keep 12 sums in registers. Columns past n
// are masked; b is taken a chunk of rows at a time, so that the chunk's 16
// columns stay in the first-level cache while the strips pass.
constexpr i64 multiply_chunk = 256;

inline __m256i lanes_below(i64 count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

inline void store_row(__m256 s0, __m256 s1, __m256i mask0, __m256i mask1, float* y, bool first) {
    const __m256 zero = _mm256_setzero_ps();
    _mm256_maskstore_ps(y, mask0, _mm256_add_ps(first ? zero : _mm256_maskload_ps(y, mask0), s0));
    _mm256_maskstore_ps(y + 8, mask1, _mm256_add_ps(first ? zero : _mm256_maskload_ps(y + 8, mask1), s1));
}

void multiply_tile(const float* const* xs, const float* b, i64 ldb, i64 depth, __m256i mask0, __m256i mask1, float* y,
                   i64 ldy, i64 rows, bool first) {
    const float *x0 = xs[0], *x1 = xs[1], *x2 = xs[2], *x3 = xs[3], *x4 = xs[4], *x5 = xs[5];
    __m256 s00 = _mm256_setzero_ps(), s01 = s00, s10 = s00, s11 = s00, s20 = s00, s21 = s00;
    __m256 s30 = s00, s31 = s00, s40 = s00, s41 = s00, s50 = s00, s51 = s00;
    for (i64 c = 0; c < depth; ++c, b += ldb) {
        const __m256 w0 = _mm256_maskload_ps(b, mask0), w1 = _mm256_maskload_ps(b + 8, mask1);
        multiply_add(x0 + c, w0, w1, s00, s01);
        multiply_add(x1 + c, w0, w1, s10, s11);
        multiply_add(x2 + c, w0, w1, s20, s21);
        multiply_add(x3 + c, w0, w1, s30, s31);
        multiply_add(x4 + c, w0, w1, s40, s41);
        multiply_add(x5 + c, w0, w1, s50, s51);
    }
    const __m256 sums[strip_rows][2] = {{s00, s01}, {s10, s11}, {s20, s21}, {s30, s31}, {s40, s41}, {s50, s51}};
    for (i64 t = 0; t < rows; ++t) store_row(sums[t][0], sums[t][1], mask0, mask1, y + t * ldy, first);
}

void multiply(const float* x, i64 m, i64 k, const float* b, i64 ldb, i64 n, float* y, i64 ldy) {
    for (i64 j = 0; j < n; j += panel_rows) {
        const __m256i mask0 = lanes_below(n - j), mask1 = lanes_below(n - j - 8);
        for (i64 c0 = 0; c0 < k || c0 == 0; c0 += multiply_chunk) {
            const i64 depth = smaller(multiply_chunk, k - c0);
            for (i64 i = 0; i < m; i += strip_rows) {
                const i64 rows = smaller(strip_rows, m - i);
                // A short strip repeats its last row, so that the kernel reads only rows of x.
                const float* xs[strip_rows];
                for (i64 t = 0; t < strip_rows; ++t) xs[t] = x + (i + smaller(t, rows - 1)) * k + c0;
                multiply_tile(xs, b + c0 * ldb + j, ldb, depth, mask0, mask1, y + i * ldy + j, ldy, rows, c0 == 0);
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

void to_f16(const float* x, i64 n, std::uint16_t* out) {
    i64 j = 0;
    for (; j + 8 <= n; j += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                         _mm256_cvtps_ph(_mm256_loadu_ps(x + j), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; j < n; ++j) out[j] = _cvtss_sh(x[j], _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

}  // namespace

// Eight rows are converted at a time and transposed in registers.
void pack_float_panels(const Weights& w, std::int64_t r0, std::int64_t r1, std::int64_t k0, std::int64_t cols,
                       float* panels) {
    alignas(32) float rows[8][panel_cols];
    const i64 padded_rows = (r1 - r0 + 2 * panel_rows - 1) / (2 * panel_rows) * (2 * panel_rows);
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

void store_sums(const float* sums, std::int64_t sums_stride, std::int64_t rows, std::int64_t cols, float* y,
                std::int64_t y_stride, const float* bias, bool first) {
    for (i64 i = 0; i < rows; ++i, sums += sums_stride, y += y_stride) {
        i64 j = 0;
        for (; j + 8 <= cols; j += 8) {
            const __m256 start = bias ? _mm256_loadu_ps(bias + j) : _mm256_setzero_ps();
            const __m256 base = first ? start : _mm256_loadu_ps(y + j);
            _mm256_storeu_ps(y + j, _mm256_add_ps(base, _mm256_loadu_ps(sums + j)));
        }
        for (; j < cols; ++j) y[j] = (first ? (bias ? bias[j] : 0.0f) : y[j]) + sums[j];
    }
}

void q8_few_rows_after_panels(const QuantizedRows& x, std::int64_t m, const Weights& w, const float* bias, float* y,
                              std::int64_t r0, std::int64_t r1) {
    using Row = void (*)(const QuantizedRows&, const Weights&, const float*, float*, i64);
    static constexpr Row by_count[] = {q8_tail_row<1>, q8_tail_row<2>, q8_tail_row<3>};
    for (i64 r = r0; r < r1; ++r) by_count[m - 1](x, w, bias, y, r);
}

namespace {

// The weights of a missing second panel of a tile: zeros (stored plus 128)
// with scales of zero.
struct ZeroPanel {
    std::uint8_t values[16 * q8_0_panel_block_bytes];
    std::uint16_t scales[16 * q8_0_panel_rows];
    ZeroPanel() {
        std::memset(values, q8_0_offset, sizeof values);
        std::memset(scales, 0, sizeof scales);
    }
};

// A row after the last whole panel, as the tiles sum: per block, the integer
// sum times the two scales added into the chunk's float sum.
float tail_chunk_sum(const QuantizedRows& x, i64 at, const std::uint8_t* row, i64 b0, i64 count) {
    float sum = 0.0f;
    for (i64 b = b0; b < b0 + count; ++b) {
        const std::uint8_t* block = row + b * q8_0_block_bytes;
        const std::int8_t* values = x.values + (at + b - b0) * q8_0_block_values;
        std::int32_t dot = 0;
        for (i64 j = 0; j < q8_0_block_values; ++j) dot += values[j] * static_cast<std::int8_t>(block[2 + j]);
        sum = __builtin_fmaf(static_cast<float>(dot), q8_0_scale(block) * x.scales[at + b - b0], sum);
    }
    return sum;
}

}  // namespace

void q8_matmul_tiled(const Q8Tiling& tiling, const QuantizedRows& x, std::int64_t i0, std::int64_t i1, const Weights& w,
                     const float* bias, float* y, std::int64_t r0, std::int64_t r1) {
    constexpr i64 chunk_blocks = 16, max_strip_rows = 8, max_tile_rows = 2 * q8_0_panel_rows;
    static const ZeroPanel zero;
    alignas(64) float tile[max_strip_rows * max_tile_rows];
    const i64 strip_rows = tiling.strip_rows, tile_rows = tiling.panels * q8_0_panel_rows;
    const i64 blocks = w.cols / q8_0_block_values;
    const i64 panel_end = smaller(r1, q8_0_panel_count(w) * q8_0_panel_rows);
    for (i64 b0 = 0; b0 < blocks; b0 += chunk_blocks) {
        const i64 count = smaller(chunk_blocks, blocks - b0);
        for (i64 i = i0; i < i1; i += strip_rows) {
            const i64 rows = smaller(strip_rows, i1 - i);
            // A short strip repeats its last row, so that the kernel reads only rows of x.
            i64 at[max_strip_rows];
            for (i64 t = 0; t < strip_rows; ++t) at[t] = (i + smaller(t, rows - 1)) * blocks + b0;
            for (i64 j = r0; j < panel_end; j += tile_rows) {
                PanelBlocks panels[2];
                for (i64 p = 0; p < tiling.panels; ++p)
                    panels[p] = j + p * q8_0_panel_rows < panel_end ? q8_0_panel(w, j / q8_0_panel_rows + p, b0)
                                                                    : PanelBlocks{zero.values, zero.scales};
                tiling.tile(x, at, panels, count, tile);
                store_sums(tile, tile_rows, rows, smaller(tile_rows, panel_end - j), y + i * w.rows + j, w.rows,
                           bias ? bias + j : nullptr, b0 == 0);
            }
            for (i64 r = r0 > panel_end ? r0 : panel_end; r < r1; ++r) {
                const std::uint8_t* row = q8_0_tail_row(w, r);
                for (i64 t = 0; t < rows; ++t) {
                    const float sum = tail_chunk_sum(x, at[t], row, b0, count);
                    float& out = y[(i + t) * w.rows + r];
                    out = (b0 == 0 ? (bias ? bias[r] : 0.0f) : out) + sum;
                }
            }
        }
    }
}

const Kernels& avx2_kernels() {
    static const Kernels kernels{dequantize,      matmul_few_rows, matmul_block, quantize_rows, q8_matmul_few_rows,
                                 q8_matmul_block, multiply,        layer_norm,   gelu,          softmax,
                                 add,             to_f16};
    return kernels;
}

}  // namespace transcribe_math::detail
