// The mixed-radix transform against the defining sum, for lengths whose
// halves have the factors 2, 5, 3, a prime above 16, or none.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "real_fft.h"

namespace transcribe_math {
namespace {

TEST(RealFft, MatchesTheDefiningSum) {
    for (const int size : {2, 4, 6, 14, 16, 30, 74, 400}) {
        SCOPED_TRACE(size);
        std::mt19937 generator(static_cast<unsigned>(size));
        std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
        std::vector<float> input(static_cast<std::size_t>(size));
        for (float& v : input) v = distribution(generator);
        const RealFft fft(size);
        ASSERT_EQ(fft.size(), size);
        std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(size / 2 + 1)), scratch(input.size());
        fft.transform(input.data(), spectrum.data(), scratch.data());
        for (int k = 0; k <= size / 2; ++k) {
            std::complex<double> expected;
            for (int j = 0; j < size; ++j)
                expected += double{input[j]} * std::polar(1.0, -2.0 * std::numbers::pi * j * k / size);
            EXPECT_NEAR(spectrum[k].real(), expected.real(), 2e-5 * size) << "bin " << k;
            EXPECT_NEAR(spectrum[k].imag(), expected.imag(), 2e-5 * size) << "bin " << k;
        }
    }
}

}  // namespace
}  // namespace transcribe_math
