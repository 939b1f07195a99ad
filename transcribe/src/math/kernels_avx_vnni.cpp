// The AVX2 path with AVX-VNNI's byte dot products for many rows of x times
// Q8_0 weights, read from their panels as stored; everything else is the
// AVX2 path's. As there, only the
// functions below are compiled for these instructions, and nothing here is
// called before the processor check has passed.
#include <immintrin.h>

#include "kernels.h"

#pragma GCC target("avx2,fma,f16c,avxvnni")

namespace transcribe_math::detail {
namespace {

using i64 = std::int64_t;

// Strips of 6 rows of x times a panel's 16 rows (one vector of 8 rows each)
// keep 12 integer sums and the operands in the 16 vector registers; the
// scaled sums of finished blocks wait in the first-level cache.
constexpr i64 strip_rows = 6;
constexpr i64 tile_rows = q8_0_panel_rows;

inline __m256i load_bytes(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

inline __m256 load_scales(const std::uint16_t* scales) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scales)));
}

// dpbusd multiplies unsigned by signed bytes: the weights are stored plus
// 128, so each sum starts at -128 times the sum of x's block, which takes off
// what the offset adds.
inline __m256i start_sum(const QuantizedRows& x, i64 block) { return _mm256_set1_epi32(-128 * x.sums[block]); }

inline void dot_step(const std::int8_t* x, __m256i w0, __m256i w1, __m256i& d0, __m256i& d1) {
    std::int32_t four;
    std::memcpy(&four, x, sizeof four);
    const __m256i xs = _mm256_set1_epi32(four);
    d0 = _mm256_dpbusd_avx_epi32(d0, w0, xs);
    d1 = _mm256_dpbusd_avx_epi32(d1, w1, xs);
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
    for (i64 i = 0; i < strip_rows * tile_rows; ++i) tile[i] = 0.0f;
    const std::uint8_t* values = panel[0].values;
    const std::uint16_t* scales = panel[0].scales;
    for (i64 b = 0; b < count; ++b, values += q8_0_panel_block_bytes, scales += q8_0_panel_rows) {
        const std::int8_t* x0 = x.values + (at[0] + b) * q8_0_block_values;
        const std::int8_t* x1 = x.values + (at[1] + b) * q8_0_block_values;
        const std::int8_t* x2 = x.values + (at[2] + b) * q8_0_block_values;
        const std::int8_t* x3 = x.values + (at[3] + b) * q8_0_block_values;
        const std::int8_t* x4 = x.values + (at[4] + b) * q8_0_block_values;
        const std::int8_t* x5 = x.values + (at[5] + b) * q8_0_block_values;
        __m256i d00 = start_sum(x, at[0] + b), d01 = d00, d10 = start_sum(x, at[1] + b), d11 = d10;
        __m256i d20 = start_sum(x, at[2] + b), d21 = d20, d30 = start_sum(x, at[3] + b), d31 = d30;
        __m256i d40 = start_sum(x, at[4] + b), d41 = d40, d50 = start_sum(x, at[5] + b), d51 = d50;
#pragma GCC unroll 8
        for (i64 k = 0; k < q8_0_block_values; k += 4) {
            const __m256i w0 = load_bytes(values + q8_0_panel_rows * k);
            const __m256i w1 = load_bytes(values + q8_0_panel_rows * k + 32);
            dot_step(x0 + k, w0, w1, d00, d01);
            dot_step(x1 + k, w0, w1, d10, d11);
            dot_step(x2 + k, w0, w1, d20, d21);
            dot_step(x3 + k, w0, w1, d30, d31);
            dot_step(x4 + k, w0, w1, d40, d41);
            dot_step(x5 + k, w0, w1, d50, d51);
        }
        const __m256 scale0 = load_scales(scales), scale1 = load_scales(scales + 8);
        add_scaled(d00, d01, scale0, scale1, x.scales[at[0] + b], tile + 0 * tile_rows);
        add_scaled(d10, d11, scale0, scale1, x.scales[at[1] + b], tile + 1 * tile_rows);
        add_scaled(d20, d21, scale0, scale1, x.scales[at[2] + b], tile + 2 * tile_rows);
        add_scaled(d30, d31, scale0, scale1, x.scales[at[3] + b], tile + 3 * tile_rows);
        add_scaled(d40, d41, scale0, scale1, x.scales[at[4] + b], tile + 4 * tile_rows);
        add_scaled(d50, d51, scale0, scale1, x.scales[at[5] + b], tile + 5 * tile_rows);
    }
}

void q8_matmul_block(const QuantizedRows& x, i64 i0, i64 i1, const Weights& w, const float* bias, float* y, i64 r0,
                     i64 r1) {
    q8_matmul_tiled({strip_rows, 1, q8_tile}, x, i0, i1, w, bias, y, r0, r1);
}

}  // namespace

const Kernels& avx_vnni_kernels() {
    static const Kernels kernels = [] {
        Kernels k = avx2_kernels();
        k.q8_matmul_block = q8_matmul_block;
        return k;
    }();
    return kernels;
}

}  // namespace transcribe_math::detail
