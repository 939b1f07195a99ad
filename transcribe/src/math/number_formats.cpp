// Half precision and Q8_0 by bit manipulation, so that every processor (and
// the converter's tests) gets exactly the same numbers.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kernels.h"

namespace transcribe_math {

float f16_to_f32(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    const std::uint32_t mantissa = h & 0x3ffu;
    if (exponent == 0) {
        const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

std::uint16_t f32_to_f16(float f) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude > 0x7f800000u) return sign | 0x7e00u | ((magnitude >> 13) & 0x3ffu);  // NaN stays NaN
    if (magnitude >= 0x38800000u) {  // normal in half precision, or too large for it
        const std::uint32_t rebiased = magnitude - 0x38000000u;
        const std::uint32_t rounded = (rebiased + 0xfffu + ((rebiased >> 13) & 1u)) >> 13;
        return sign | static_cast<std::uint16_t>(std::min<std::uint32_t>(rounded, 0x7c00u));
    }
    if (magnitude < 0x33000000u) return sign;  // below half the smallest subnormal
    const std::uint32_t exponent = magnitude >> 23;
    const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
    const std::uint32_t shift = 126 - exponent;
    const std::uint32_t rounded = (mantissa + (1u << (shift - 1)) - 1u + ((mantissa >> shift) & 1u)) >> shift;
    return sign | static_cast<std::uint16_t>(rounded);
}

void quantize_q8_0(const float* x, std::int64_t n, void* blocks) {
    auto* out = static_cast<std::uint8_t*>(blocks);
    for (std::int64_t b = 0; b < n / q8_0_block_values; ++b, out += q8_0_block_bytes) {
        const float* values = x + b * q8_0_block_values;
        float largest = 0.0f;
        for (std::int64_t j = 0; j < q8_0_block_values; ++j) largest = std::max(largest, std::fabs(values[j]));
        // Quantising against the stored (rounded) scale keeps the error within
        // half a step of what is decoded.
        const std::uint16_t scale_bits = f32_to_f16(largest / 127.0f);
        const float scale = f16_to_f32(scale_bits);
        const float inverse = scale > 0.0f && std::isfinite(scale) ? 1.0f / scale : 0.0f;
        std::memcpy(out, &scale_bits, sizeof scale_bits);
        for (std::int64_t j = 0; j < q8_0_block_values; ++j) {
            float q = std::nearbyint(values[j] * inverse);
            if (std::isnan(q)) q = 0.0f;
            out[2 + j] = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(q, -127.0f, 127.0f)));
        }
    }
}

void q8_0_rows_to_panels(const void* rows, std::int64_t row_count, std::int64_t cols, void* panels) {
    const auto* in = static_cast<const std::uint8_t*>(rows);
    auto* out = static_cast<std::uint8_t*>(panels);
    const std::int64_t blocks = cols / q8_0_block_values;
    const std::int64_t row_bytes = blocks * q8_0_block_bytes;
    const std::int64_t whole = row_count / q8_0_panel_rows * q8_0_panel_rows;
    for (std::int64_t first = 0; first < whole; first += q8_0_panel_rows) {
        std::uint8_t* values = out + first * row_bytes;
        std::uint8_t* scales = values + blocks * detail::q8_0_panel_block_bytes;
        for (std::int64_t lane = 0; lane < q8_0_panel_rows; ++lane) {
            const std::uint8_t* row = in + (first + lane) * row_bytes;
            for (std::int64_t b = 0; b < blocks; ++b) {
                const std::uint8_t* block = row + b * q8_0_block_bytes;
                std::memcpy(scales + (b * q8_0_panel_rows + lane) * 2, block, 2);
                for (std::int64_t j = 0; j < q8_0_block_values; ++j) {
                    const std::int64_t step = j / 4;
                    values[b * detail::q8_0_panel_block_bytes + (step * q8_0_panel_rows + lane) * 4 + j % 4] =
                        block[2 + j] ^ detail::q8_0_offset;
                }
            }
        }
    }
    if (whole < row_count) {
        std::memcpy(out + whole * row_bytes, in + whole * row_bytes,
                    static_cast<std::size_t>((row_count - whole) * row_bytes));
    }
}

void dequantize_row(const Weights& w, std::int64_t row, float* out) {
    detail::active_kernels().dequantize(w, row, 0, w.cols, out);
}

}  // namespace transcribe_math
