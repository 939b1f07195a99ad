// The path for processors with AVX-512 (F, BW, DQ, VL and VNNI): products of
// many rows of x in 512-bit vectors, with VNNI's byte dot products for Q8_0
// weights, products of plain matrices, GELU and softmax; everything else is
// the AVX2 path's. Each function adds in the AVX2 path's order, so that both
// give the same numbers to the bit. As there, only the functions below are
// compiled for these instructions, and nothing here is called before the
// processor check has passed.
// GCC 12's AVX-512 header fills unused operands with a vector initialised from
// itself, which its own uninitialised-use warnings then flag in every caller.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "kernels.h"

#pragma GCC target("avx2,fma,f16c,avx512f,avx512bw,avx512dq,avx512vl,avx512vnni")

namespace transcribe_math::detail {
namespace {

using i64 = std::int64_t;

inline i64 smaller(i64 a, i64 b) { return a < b ? a : b; }

// Float products: strips of 8 rows of x times two packed panels (32 weight
// rows, one vector each) keep 16 sums in registers; each step loads two
// vectors of weights for 16 multiply-adds.
constexpr i64 float_strip_rows = 8;
constexpr i64 float_tile_rows = 2 * float_panel_rows;

inline void multiply_add(const float* x, __m512 w0, __m512 w1, __m512& s0, __m512& s1) {
    const __m512 xs = _mm512_set1_ps(*x);
    s0 = _mm512_fmadd_ps(xs, w0, s0);
    s1 = _mm512_fmadd_ps(xs, w1, s1);
}

// Adds a row of a full tile to y, or on the first chunk of columns stores it
// there with the bias added.
inline void store_row(__m512 s0, __m512 s1, float* y, const float* bias, bool first) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512 start0 = bias ? _mm512_loadu_ps(bias) : zero;
    const __m512 start1 = bias ? _mm512_loadu_ps(bias + float_panel_rows) : zero;
    _mm512_storeu_ps(y, _mm512_add_ps(first ? start0 : _mm512_loadu_ps(y), s0));
    _mm512_storeu_ps(y + float_panel_rows, _mm512_add_ps(first ? start1 : _mm512_loadu_ps(y + float_panel_rows), s1));
}

// The sums are named locals, not an array, so that they stay in registers.
// A full tile goes straight to y; a partial one through `tile`. Which one is
// fixed at compile time, so that no path stores through the other's null
// pointer, not even one the compiler merely thinks reachable.
template <bool ToY>
void float_tile(const float* const* xs, const float* panel0, const float* panel1, i64 cols, float* y,
                i64 y_stride, const float* bias, bool first, float (*tile)[float_tile_rows]) {
    const __m512 zero = _mm512_setzero_ps();
    __m512 s00 = zero, s01 = zero, s10 = zero, s11 = zero, s20 = zero, s21 = zero, s30 = zero, s31 = zero;
    __m512 s40 = zero, s41 = zero, s50 = zero, s51 = zero, s60 = zero, s61 = zero, s70 = zero, s71 = zero;
    const float *x0 = xs[0], *x1 = xs[1], *x2 = xs[2], *x3 = xs[3], *x4 = xs[4], *x5 = xs[5], *x6 = xs[6],
                *x7 = xs[7];
    for (i64 k = 0; k < cols; ++k) {
        const __m512 w0 = _mm512_loadu_ps(panel0 + k * float_panel_rows);
        const __m512 w1 = _mm512_loadu_ps(panel1 + k * float_panel_rows);
        multiply_add(x0 + k, w0, w1, s00, s01);
        multiply_add(x1 + k, w0, w1, s10, s11);
        multiply_add(x2 + k, w0, w1, s20, s21);
        multiply_add(x3 + k, w0, w1, s30, s31);
        multiply_add(x4 + k, w0, w1, s40, s41);
        multiply_add(x5 + k, w0, w1, s50, s51);
        multiply_add(x6 + k, w0, w1, s60, s61);
        multiply_add(x7 + k, w0, w1, s70, s71);
    }
    if constexpr (ToY) {
        store_row(s00, s01, y, bias, first);
        store_row(s10, s11, y + y_stride, bias, first);
        store_row(s20, s21, y + 2 * y_stride, bias, first);
        store_row(s30, s31, y + 3 * y_stride, bias, first);
        store_row(s40, s41, y + 4 * y_stride, bias, first);
        store_row(s50, s51, y + 5 * y_stride, bias, first);
        store_row(s60, s61, y + 6 * y_stride, bias, first);
        store_row(s70, s71, y + 7 * y_stride, bias, first);
    } else {
        const __m512 sums[float_strip_rows][2] = {{s00, s01}, {s10, s11}, {s20, s21}, {s30, s31},
                                                  {s40, s41}, {s50, s51}, {s60, s61}, {s70, s71}};
        for (i64 t = 0; t < float_strip_rows; ++t) {
            _mm512_storeu_ps(tile[t], sums[t][0]);
            _mm512_storeu_ps(tile[t] + float_panel_rows, sums[t][1]);
        }
    }
}

void matmul_block(const float* x, i64 i0, i64 i1, const Weights& w, const float* bias, float* y, i64 r0, i64 r1) {
    alignas(64) float panels[block_weight_rows * float_panel_cols];
    for (i64 k0 = 0; k0 < w.cols; k0 += float_panel_cols) {
        const i64 cols = smaller(float_panel_cols, w.cols - k0);
        pack_float_panels(w, r0, r1, k0, cols, panels);
        for (i64 i = i0; i < i1; i += float_strip_rows) {
            const i64 rows = smaller(float_strip_rows, i1 - i);
            // A short strip repeats its last row, so that the kernel reads only rows of x.
            const float* xs[float_strip_rows];
            for (i64 t = 0; t < float_strip_rows; ++t) xs[t] = x + (i + smaller(t, rows - 1)) * w.cols + k0;
            for (i64 j = r0; j < r1; j += float_tile_rows) {
                const float* panel0 = panels + (j - r0) * cols;
                const float* tile_bias = bias ? bias + j : nullptr;
                float* out = y + i * w.rows + j;
                if (rows == float_strip_rows && j + float_tile_rows <= r1) {
                    float_tile<true>(xs, panel0, panel0 + float_panel_rows * cols, cols, out, w.rows, tile_bias,
                                     k0 == 0, nullptr);
                    continue;
                }
                alignas(64) float tile[float_strip_rows][float_tile_rows];
                float_tile<false>(xs, panel0, panel0 + float_panel_rows * cols, cols, nullptr, 0, nullptr, false,
                                  tile);
                store_sums(tile[0], float_tile_rows, rows, smaller(float_tile_rows, r1 - j), out, w.rows, tile_bias,
                           k0 == 0);
            }
        }
    }
}

inline __mmask16 first_lanes(i64 count) {
    return count >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << (count > 0 ? count : 0)) - 1u);
}

// y = x b with b read in place: strips of 8 rows of x times 32 columns of b
// (two vectors of each row of b), as for the weights' panels. Columns past n
// are masked; b is taken a chunk of rows at a time, so that the chunk's 32
// columns stay in the first-level cache while the strips pass.
constexpr i64 multiply_chunk = 256;  // as in the AVX2 path, which then gives the same sums

inline void store_row(__m512 s0, __m512 s1, __mmask16 mask0, __mmask16 mask1, float* y, bool first) {
    const __m512 zero = _mm512_setzero_ps();
    _mm512_mask_storeu_ps(y, mask0, _mm512_add_ps(first ? zero : _mm512_maskz_loadu_ps(mask0, y), s0));
    _mm512_mask_storeu_ps(y + 16, mask1, _mm512_add_ps(first ? zero : _mm512_maskz_loadu_ps(mask1, y + 16), s1));
}

void multiply_tile(const float* const* xs, const float* b, i64 ldb, i64 depth, __mmask16 mask0, __mmask16 mask1,
                   float* y, i64 ldy, i64 rows, bool first) {
    const __m512 zero = _mm512_setzero_ps();
    __m512 s00 = zero, s01 = zero, s10 = zero, s11 = zero, s20 = zero, s21 = zero, s30 = zero, s31 = zero;
    __m512 s40 = zero, s41 = zero, s50 = zero, s51 = zero, s60 = zero, s61 = zero, s70 = zero, s71 = zero;
    const float *x0 = xs[0], *x1 = xs[1], *x2 = xs[2], *x3 = xs[3], *x4 = xs[4], *x5 = xs[5], *x6 = xs[6],
                *x7 = xs[7];
    for (i64 c = 0; c < depth; ++c, b += ldb) {
        const __m512 w0 = _mm512_maskz_loadu_ps(mask0, b), w1 = _mm512_maskz_loadu_ps(mask1, b + 16);
        multiply_add(x0 + c, w0, w1, s00, s01);
        multiply_add(x1 + c, w0, w1, s10, s11);
        multiply_add(x2 + c, w0, w1, s20, s21);
        multiply_add(x3 + c, w0, w1, s30, s31);
        multiply_add(x4 + c, w0, w1, s40, s41);
        multiply_add(x5 + c, w0, w1, s50, s51);
        multiply_add(x6 + c, w0, w1, s60, s61);
        multiply_add(x7 + c, w0, w1, s70, s71);
    }
    const __m512 sums[float_strip_rows][2] = {{s00, s01}, {s10, s11}, {s20, s21}, {s30, s31},
                                              {s40, s41}, {s50, s51}, {s60, s61}, {s70, s71}};
    for (i64 t = 0; t < rows; ++t) store_row(sums[t][0], sums[t][1], mask0, mask1, y + t * ldy, first);
}

void multiply(const float* x, i64 m, i64 k, const float* b, i64 ldb, i64 n, float* y, i64 ldy) {
    for (i64 j = 0; j < n; j += float_tile_rows) {
        const __mmask16 mask0 = first_lanes(n - j), mask1 = first_lanes(n - j - 16);
        for (i64 c0 = 0; c0 < k || c0 == 0; c0 += multiply_chunk) {
            const i64 depth = smaller(multiply_chunk, k - c0);
            for (i64 i = 0; i < m; i += float_strip_rows) {
                const i64 rows = smaller(float_strip_rows, m - i);
                // A short strip repeats its last row, so that the kernel reads only rows of x.
                const float* xs[float_strip_rows];
                for (i64 t = 0; t < float_strip_rows; ++t) xs[t] = x + (i + smaller(t, rows - 1)) * k + c0;
                multiply_tile(xs, b + c0 * ldb + j, ldb, depth, mask0, mask1, y + i * ldy + j, ldy, rows, c0 == 0);
            }
        }
    }
}

// Q8_0 products: strips of 6 rows of x times two panels (32 weight rows, one
// vector each) keep 12 integer and 12 float sums in registers.
constexpr i64 strip_rows = 6;
constexpr i64 tile_rows = 2 * q8_0_panel_rows;

inline __m512i load_bytes(const void* p) { return _mm512_loadu_si512(p); }

inline __m512 load_scales(const std::uint16_t* scales) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(scales)));
}

// dpbusd multiplies unsigned by signed bytes: the weights are stored plus
// 128, so each sum starts at -128 times the sum of x's block, which takes off
// what the offset adds.
inline __m512i start_sum(const QuantizedRows& x, i64 block) { return _mm512_set1_epi32(-128 * x.sums[block]); }

inline void dot_step(const std::int8_t* x, __m512i w0, __m512i w1, __m512i& d0, __m512i& d1) {
    std::int32_t four;
    std::memcpy(&four, x, sizeof four);
    const __m512i xs = _mm512_set1_epi32(four);
    d0 = _mm512_dpbusd_epi32(d0, w0, xs);
    d1 = _mm512_dpbusd_epi32(d1, w1, xs);
}

inline void add_scaled(__m512i d0, __m512i d1, __m512 scale0, __m512 scale1, float x_scale, __m512& s0, __m512& s1) {
    const __m512 xs = _mm512_set1_ps(x_scale);
    s0 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(d0), _mm512_mul_ps(scale0, xs), s0);
    s1 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(d1), _mm512_mul_ps(scale1, xs), s1);
}

// One tile over `count` blocks. The sums are named locals, not an array, so
// that they stay in registers.
void q8_tile(const QuantizedRows& x, const i64* at, const PanelBlocks* panel, i64 count, float* tile) {
    const __m512 zero = _mm512_setzero_ps();
    __m512 s00 = zero, s01 = zero, s10 = zero, s11 = zero, s20 = zero, s21 = zero;
    __m512 s30 = zero, s31 = zero, s40 = zero, s41 = zero, s50 = zero, s51 = zero;
    const std::uint8_t *values0 = panel[0].values, *values1 = panel[1].values;
    const std::uint16_t *scales0 = panel[0].scales, *scales1 = panel[1].scales;
    for (i64 b = 0; b < count; ++b) {
        const std::int8_t* x0 = x.values + (at[0] + b) * q8_0_block_values;
        const std::int8_t* x1 = x.values + (at[1] + b) * q8_0_block_values;
        const std::int8_t* x2 = x.values + (at[2] + b) * q8_0_block_values;
        const std::int8_t* x3 = x.values + (at[3] + b) * q8_0_block_values;
        const std::int8_t* x4 = x.values + (at[4] + b) * q8_0_block_values;
        const std::int8_t* x5 = x.values + (at[5] + b) * q8_0_block_values;
        __m512i d00 = start_sum(x, at[0] + b), d01 = d00, d10 = start_sum(x, at[1] + b), d11 = d10;
        __m512i d20 = start_sum(x, at[2] + b), d21 = d20, d30 = start_sum(x, at[3] + b), d31 = d30;
        __m512i d40 = start_sum(x, at[4] + b), d41 = d40, d50 = start_sum(x, at[5] + b), d51 = d50;
        const std::uint8_t* block0 = values0 + b * q8_0_panel_block_bytes;
        const std::uint8_t* block1 = values1 + b * q8_0_panel_block_bytes;
#pragma GCC unroll 8
        for (i64 k = 0; k < q8_0_block_values; k += 4) {
            const __m512i w0 = load_bytes(block0 + q8_0_panel_rows * k);
            const __m512i w1 = load_bytes(block1 + q8_0_panel_rows * k);
            dot_step(x0 + k, w0, w1, d00, d01);
            dot_step(x1 + k, w0, w1, d10, d11);
            dot_step(x2 + k, w0, w1, d20, d21);
            dot_step(x3 + k, w0, w1, d30, d31);
            dot_step(x4 + k, w0, w1, d40, d41);
            dot_step(x5 + k, w0, w1, d50, d51);
        }
        const __m512 scale0 = load_scales(scales0 + b * q8_0_panel_rows);
        const __m512 scale1 = load_scales(scales1 + b * q8_0_panel_rows);
        add_scaled(d00, d01, scale0, scale1, x.scales[at[0] + b], s00, s01);
        add_scaled(d10, d11, scale0, scale1, x.scales[at[1] + b], s10, s11);
        add_scaled(d20, d21, scale0, scale1, x.scales[at[2] + b], s20, s21);
        add_scaled(d30, d31, scale0, scale1, x.scales[at[3] + b], s30, s31);
        add_scaled(d40, d41, scale0, scale1, x.scales[at[4] + b], s40, s41);
        add_scaled(d50, d51, scale0, scale1, x.scales[at[5] + b], s50, s51);
    }
    const __m512 sums[strip_rows][2] = {{s00, s01}, {s10, s11}, {s20, s21}, {s30, s31}, {s40, s41}, {s50, s51}};
    for (i64 t = 0; t < strip_rows; ++t) {
        _mm512_storeu_ps(tile + t * tile_rows, sums[t][0]);
        _mm512_storeu_ps(tile + t * tile_rows + q8_0_panel_rows, sums[t][1]);
    }
}

void q8_matmul_block(const QuantizedRows& x, i64 i0, i64 i1, const Weights& w, const float* bias, float* y, i64 r0,
                     i64 r1) {
    q8_matmul_tiled({strip_rows, 2, q8_tile}, x, i0, i1, w, bias, y, r0, r1);
}

// Up to three rows of x, bound by reading the weights, which stream past
// once: each sum is made as the AVX2 path makes it (see q8_few_rows_after_panels),
// per block and per four columns into one of eight lanes. A step of a panel
// is one such lane of all 16 rows, so eight vectors, one per step, hold the
// lane sums of the panel's rows side by side. dpbusd takes the weights plus
// 128, so each step's sum starts at -128 times the sum of its four values of
// x.
constexpr i64 prefetch_distance = 2048;

// -128 times each four values of each row of x.
const std::int32_t* quad_starts(const QuantizedRows& x, i64 m) {
    const i64 quads = x.k / 4;
    std::int32_t* starts = thread_scratch<std::int32_t>(ScratchUse::quad_starts, static_cast<std::size_t>(m * quads));
    const __m512i ones = _mm512_set1_epi8(1);
    for (i64 i = 0; i < m; ++i) {
        for (i64 q = 0; q < quads; q += 16) {
            const i64 lanes = smaller(16, quads - q);
            const __mmask64 bytes = lanes == 16 ? ~__mmask64{0} : (__mmask64{1} << (4 * lanes)) - 1;
            const __m512i values = _mm512_maskz_loadu_epi8(bytes, x.values + i * x.k + 4 * q);
            const __m512i sums = _mm512_dpbusd_epi32(_mm512_setzero_si512(), ones, values);
            _mm512_mask_storeu_epi32(starts + i * quads + q, first_lanes(lanes),
                                     _mm512_sub_epi32(_mm512_setzero_si512(), _mm512_slli_epi32(sums, 7)));
        }
    }
    return starts;
}

void q8_matmul_few_rows(const QuantizedRows& x, i64 m, const Weights& w, const float* bias, float* y, i64 r0, i64 r1) {
    const i64 blocks = w.cols / q8_0_block_values;
    const i64 panel_end = q8_0_panel_count(w) * q8_0_panel_rows;
    const std::int32_t* starts = quad_starts(x, m);
    for (i64 r = r0; r < r1 && r < panel_end; r += q8_0_panel_rows) {
        const PanelBlocks panel = q8_0_panel(w, r / q8_0_panel_rows, 0);
        const __m512 start = bias ? _mm512_loadu_ps(bias + r) : _mm512_setzero_ps();
        for (i64 i = 0; i < m; ++i) {
            const std::int8_t* xi = x.values + i * x.k;
            const std::int32_t* si = starts + i * x.k / 4;
            const __m512 zero = _mm512_setzero_ps();
            __m512 l0 = zero, l1 = zero, l2 = zero, l3 = zero, l4 = zero, l5 = zero, l6 = zero, l7 = zero;
            for (i64 b = 0; b < blocks; ++b) {
                const std::uint8_t* values = panel.values + b * q8_0_panel_block_bytes;
                if (i == 0)
                    for (i64 line = 0; line < q8_0_panel_block_bytes; line += 64)
                        _mm_prefetch(reinterpret_cast<const char*>(values) + prefetch_distance + line, _MM_HINT_T0);
                const __m512 scale = _mm512_mul_ps(load_scales(panel.scales + b * q8_0_panel_rows),
                                                   _mm512_set1_ps(x.scales[i * blocks + b]));
                const std::int8_t* xb = xi + b * q8_0_block_values;
                const std::int32_t* sb = si + b * 8;
                auto lane = [&](i64 step, __m512& sum) {
                    std::int32_t four;
                    std::memcpy(&four, xb + 4 * step, sizeof four);
                    const __m512i dot = _mm512_dpbusd_epi32(_mm512_set1_epi32(sb[step]), load_bytes(values + step * 64),
                                                            _mm512_set1_epi32(four));
                    sum = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), scale, sum);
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
            const __m512 even = _mm512_add_ps(_mm512_add_ps(l0, l4), _mm512_add_ps(l2, l6));
            const __m512 odd = _mm512_add_ps(_mm512_add_ps(l1, l5), _mm512_add_ps(l3, l7));
            _mm512_storeu_ps(y + i * w.rows + r, _mm512_add_ps(_mm512_add_ps(even, odd), start));
        }
    }
    q8_few_rows_after_panels(x, m, w, bias, y, r0 > panel_end ? r0 : panel_end, r1);
}

// e^x, GELU and softmax as the AVX2 path computes them, sixteen at a time.
inline __m512 exp512(__m512 x) {
    const __mmask16 normal = _mm512_cmp_ps_mask(x, _mm512_set1_ps(-87.3f), _CMP_GE_OQ);
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-87.3f)), _mm512_set1_ps(88.3f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693145751953125f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(1.428606765330187045e-06f), r);
    __m512 p = _mm512_set1_ps(1.0f / 5040.0f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 720.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 120.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 24.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 6.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(0.5f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    const __m512i exponent =
        _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
    return _mm512_maskz_mul_ps(normal, p, _mm512_castsi512_ps(exponent));
}

inline __m512 gelu512(__m512 x) {
    const __m512 z = _mm512_mul_ps(_mm512_abs_ps(x), _mm512_set1_ps(0.70710678118654752f));
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 t = _mm512_div_ps(one, _mm512_fmadd_ps(z, _mm512_set1_ps(0.5f), one));
    const float coefficients[] = {0.17087277f, -0.82215223f, 1.48851587f, -1.13520398f, 0.27886807f,
                                  -0.18628806f, 0.09678418f, 0.37409196f, 1.00002368f, -1.26551223f};
    __m512 p = _mm512_set1_ps(coefficients[0]);
    for (int c = 1; c < 10; ++c) p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(coefficients[c]));
    const __m512 erfc = _mm512_mul_ps(t, exp512(_mm512_fnmadd_ps(z, z, p)));
    const __m512 half_x = _mm512_mul_ps(x, _mm512_set1_ps(0.5f));
    const __m512 positive = _mm512_fnmadd_ps(half_x, erfc, x);  // x (1 - erfc / 2)
    const __m512 negative = _mm512_mul_ps(half_x, erfc);
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_GE_OQ), negative, positive);
}

void gelu(float* x, i64 n) {
    i64 j = 0;
    for (; j + 16 <= n; j += 16) _mm512_storeu_ps(x + j, gelu512(_mm512_loadu_ps(x + j)));
    if (j < n) {
        const __mmask16 tail = first_lanes(n - j);
        _mm512_mask_storeu_ps(x + j, tail, gelu512(_mm512_maskz_loadu_ps(tail, x + j)));
    }
}

inline float horizontal_sum(__m256 v) {
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
    return _mm_cvtss_f32(sum);
}

// The exponentials are summed in the AVX2 path's order (eight running sums,
// then the last few one by one), so that both paths give the same numbers.
void softmax(float* x, i64 n) {
    const float minus_infinity = -__builtin_inff();
    __m512 largest = _mm512_set1_ps(minus_infinity);
    i64 j = 0;
    for (; j + 16 <= n; j += 16) largest = _mm512_max_ps(largest, _mm512_loadu_ps(x + j));
    if (j < n) largest = _mm512_max_ps(largest, _mm512_mask_loadu_ps(largest, first_lanes(n - j), x + j));
    const float top = _mm512_reduce_max_ps(largest);
    if (top == minus_infinity) {
        std::memset(x, 0, n * sizeof(float));  // nothing to attend to
        return;
    }
    const __m512 shift = _mm512_set1_ps(top);
    __m256 sums = _mm256_setzero_ps();
    for (j = 0; j + 16 <= n; j += 16) {
        const __m512 e = exp512(_mm512_sub_ps(_mm512_loadu_ps(x + j), shift));
        _mm512_storeu_ps(x + j, e);
        sums = _mm256_add_ps(_mm256_add_ps(sums, _mm512_castps512_ps256(e)), _mm512_extractf32x8_ps(e, 1));
    }
    if (j < n) {
        const __mmask16 tail = first_lanes(n - j);
        const __m512 e = exp512(_mm512_sub_ps(_mm512_maskz_loadu_ps(tail, x + j), shift));
        _mm512_mask_storeu_ps(x + j, tail, e);
        if (j + 8 <= n) {
            sums = _mm256_add_ps(sums, _mm512_castps512_ps256(e));
            j += 8;
        }
    }
    float sum = horizontal_sum(sums);
    for (; j < n; ++j) sum += x[j];
    const __m512 inverse = _mm512_set1_ps(1.0f / sum);
    for (j = 0; j + 16 <= n; j += 16) _mm512_storeu_ps(x + j, _mm512_mul_ps(_mm512_loadu_ps(x + j), inverse));
    if (j < n) {
        const __mmask16 tail = first_lanes(n - j);
        _mm512_mask_storeu_ps(x + j, tail, _mm512_mul_ps(_mm512_maskz_loadu_ps(tail, x + j), inverse));
    }
}

}  // namespace

const Kernels& avx512_kernels() {
    static const Kernels kernels = [] {
        Kernels k = avx2_kernels();
        k.matmul_block = matmul_block;
        k.q8_matmul_block = q8_matmul_block;
        k.q8_matmul_few_rows = q8_matmul_few_rows;
        k.multiply = multiply;
        k.gelu = gelu;
        k.softmax = softmax;
        return k;
    }();
    return kernels;
}

}  // namespace transcribe_math::detail
