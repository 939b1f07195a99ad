// Recursive decimation in time: a transform of n = p * m points is p
// transforms of m points over every p-th input, combined by p-point
// butterflies with the twiddle factors taken from one table of roots.
#include "real_fft.h"

#include <cmath>
#include <numbers>

namespace transcribe_math {
namespace {

std::vector<int> prime_factors(int n) {
    std::vector<int> factors;
    for (int p = 2; p * p <= n; ++p)
        while (n % p == 0) {
            factors.push_back(p);
            n /= p;
        }
    if (n > 1) factors.push_back(n);
    return factors;
}

std::complex<float> root_of_unity(long long numerator, long long denominator) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(numerator) / static_cast<double>(denominator);
    return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

}  // namespace

RealFft::RealFft(int size) : half_(size / 2), factors_(prime_factors(size / 2)) {
    roots_.reserve(half_);
    for (int e = 0; e < half_; ++e) roots_.push_back(root_of_unity(e, half_));
    untangle_.reserve(half_ + 1);
    for (int k = 0; k <= half_; ++k) untangle_.push_back(root_of_unity(k, size));
}

void RealFft::complex_transform(const std::complex<float>* input, std::complex<float>* output, int count,
                                int stride, std::size_t factor) const {
    if (count == 1) {
        output[0] = input[0];
        return;
    }
    const int p = factors_[factor];
    const int m = count / p;
    for (int j = 0; j < p; ++j) complex_transform(input + j * stride, output + j * m, m, stride * p, factor + 1);
    // The roots of this level are every (half_ / count)-th root of the table.
    const int step = half_ / count;
    std::complex<float> twiddled[16];
    std::vector<std::complex<float>> large;
    std::complex<float>* t = twiddled;
    if (p > 16) {
        large.resize(p);
        t = large.data();
    }
    for (int k = 0; k < m; ++k) {
        for (int j = 0; j < p; ++j) t[j] = output[k + j * m] * roots_[static_cast<std::size_t>(j * k * step)];
        for (int q = 0; q < p; ++q) {
            std::complex<float> sum = t[0];
            for (int j = 1; j < p; ++j) sum += t[j] * roots_[static_cast<std::size_t>(j * q % p * m * step)];
            output[k + q * m] = sum;
        }
    }
}

void RealFft::transform(const float* input, std::complex<float>* spectrum, std::complex<float>* scratch) const {
    // Even samples as real parts, odd ones as imaginary parts: one complex
    // transform of half the length, then untangled into the two halves'
    // transforms, E and O, and X[k] = E[k] + e^(-2 pi i k / size) O[k].
    std::complex<float>* packed = scratch;
    std::complex<float>* z = scratch + half_;
    for (int j = 0; j < half_; ++j) packed[j] = {input[2 * j], input[2 * j + 1]};
    complex_transform(packed, z, half_, 1, 0);
    for (int k = 0; k <= half_; ++k) {
        const std::complex<float> a = z[k % half_], b = std::conj(z[(half_ - k) % half_]);
        const std::complex<float> even = 0.5f * (a + b);
        const std::complex<float> odd = std::complex<float>(0.0f, -0.5f) * (a - b);
        spectrum[k] = even + untangle_[static_cast<std::size_t>(k)] * odd;
    }
}

}  // namespace transcribe_math
