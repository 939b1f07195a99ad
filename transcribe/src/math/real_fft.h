#pragma once
// The discrete Fourier transform of real input of one even length, through
// a complex transform of half the length. The complex transform is mixed
// radix over the length's prime factors, so lengths such as 400 = 2^4 * 5^2
// need no padding to a power of two.
#include <complex>
#include <vector>

namespace transcribe_math {

class RealFft {
public:
    explicit RealFft(int size);  // an even size of at least 2

    int size() const { return 2 * half_; }
    // The size / 2 + 1 coefficients sum_j input[j] e^(-2 pi i j k / size);
    // scratch holds size complex values and is the caller's, so that several
    // threads can share one transform.
    void transform(const float* input, std::complex<float>* spectrum, std::complex<float>* scratch) const;

private:
    void complex_transform(const std::complex<float>* input, std::complex<float>* output, int count, int stride,
                           std::size_t factor) const;

    int half_;
    std::vector<int> factors_;                 // of half_, in the order they are split off
    std::vector<std::complex<float>> roots_;   // e^(-2 pi i e / half_)
    std::vector<std::complex<float>> untangle_;  // e^(-2 pi i k / size) for k <= half_
};

}  // namespace transcribe_math
