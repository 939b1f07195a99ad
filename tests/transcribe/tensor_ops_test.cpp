// Every kernel on every path this processor runs, against loops in double
// precision, over shapes that fall between the kernels' blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tensor_ops.h"

namespace transcribe_math {
namespace {

std::vector<float> random_values(std::size_t n, unsigned seed, float scale = 1.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-scale, scale);
    std::vector<float> values(n);
    for (float& v : values) v = distribution(generator);
    return values;
}

// A weight matrix in one of the model file's types (Q8_0 in panels), with its
// exact values.
struct TestWeights {
    std::vector<std::uint8_t> bytes;
    std::vector<float> exact;
    Weights weights;
};

TestWeights make_weights(WeightType type, std::int64_t rows, std::int64_t cols, unsigned seed) {
    TestWeights t;
    const std::vector<float> source = random_values(static_cast<std::size_t>(rows * cols), seed);
    const auto count = static_cast<std::size_t>(rows * cols);
    if (type == WeightType::f32) {
        t.bytes.resize(count * sizeof(float));
        if (count > 0) std::memcpy(t.bytes.data(), source.data(), t.bytes.size());
        t.exact = source;
    } else if (type == WeightType::f16) {
        t.bytes.resize(count * 2);
        auto* halves = reinterpret_cast<std::uint16_t*>(t.bytes.data());
        for (std::size_t j = 0; j < count; ++j) {
            halves[j] = f32_to_f16(source[j]);
            t.exact.push_back(f16_to_f32(halves[j]));
        }
    } else {
        std::vector<std::uint8_t> rows_of_blocks(count / 32 * 34);
        quantize_q8_0(source.data(), static_cast<std::int64_t>(count), rows_of_blocks.data());
        for (std::size_t b = 0; b < count / 32; ++b) {
            const std::uint8_t* block = rows_of_blocks.data() + b * 34;
            const float scale = f16_to_f32(static_cast<std::uint16_t>(block[0] | block[1] << 8));
            for (int j = 0; j < 32; ++j) t.exact.push_back(scale * static_cast<std::int8_t>(block[2 + j]));
        }
        t.bytes.resize(rows_of_blocks.size());
        q8_0_rows_to_panels(rows_of_blocks.data(), rows, cols, t.bytes.data());
    }
    t.weights = Weights{type, t.bytes.data(), rows, cols};
    return t;
}

// x as a product with Q8_0 weights sees it: each block of 32 values of a row
// scaled by max|x| / 127 (in float) and rounded to the nearest integer, ties
// to even; a block whose scale has no finite inverse is zero.
std::vector<double> quantised_like_q8_0(const std::vector<float>& x) {
    std::vector<double> out(x.size());
    for (std::size_t b = 0; b + 32 <= x.size(); b += 32) {
        float largest = 0.0f;
        for (std::size_t j = b; j < b + 32; ++j) largest = std::max(largest, std::fabs(x[j]));
        const float scale = largest / 127.0f;
        float inverse = 1.0f / scale;
        if (!(scale > 0.0f) || !std::isfinite(inverse)) inverse = 0.0f;
        for (std::size_t j = b; j < b + 32; ++j) {
            const float scaled = x[j] * inverse;
            out[j] = std::isnan(scaled) ? 0.0 : double{scale} * std::nearbyint(scaled);
        }
    }
    return out;
}

constexpr KernelPath all_paths[] = {KernelPath::plain, KernelPath::avx2, KernelPath::avx_vnni, KernelPath::avx512};

const char* path_name(KernelPath path) {
    switch (path) {
        case KernelPath::plain:
            return "plain";
        case KernelPath::avx2:
            return "avx2";
        case KernelPath::avx_vnni:
            return "avx_vnni";
        case KernelPath::avx512:
            return "avx512";
    }
    return "?";
}

class KernelPaths : public testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override {
        if (!kernel_path_supported(GetParam())) GTEST_SKIP() << "this processor cannot run the path";
        set_kernel_path(GetParam());
    }
    void TearDown() override { set_kernel_path(chosen_); }

private:
    const KernelPath chosen_ = active_kernel_path();
};

TEST_P(KernelPaths, MatmulMatchesDoublePrecisionForAllTypesAndShapes) {
    struct Case {
        WeightType type;
        std::int64_t m, rows, cols;
        bool bias;
    };
    const Case cases[] = {
        {WeightType::f16, 1, 5, 32, false},       {WeightType::q8_0, 1, 67, 96, true},
        {WeightType::f32, 2, 3, 7, true},         {WeightType::f16, 3, 130, 100, true},
        {WeightType::q8_0, 4, 1000, 512, false},  {WeightType::f16, 8, 64, 64, true},
        {WeightType::f32, 9, 17, 64, false},      {WeightType::q8_0, 13, 130, 160, true},
        {WeightType::f16, 50, 200, 300, true},    {WeightType::f32, 61, 129, 1, true},
        {WeightType::q8_0, 100, 70, 2048, false}, {WeightType::f16, 300, 96, 520, true},
        {WeightType::f32, 5, 10, 0, true},        {WeightType::f32, 5, 6, 13, false},
        {WeightType::f16, 6, 9, 1100, true},      {WeightType::q8_0, 7, 5, 1088, true},
        {WeightType::f32, 1, 9, 13, true},        {WeightType::f16, 1, 1502, 64, false},
    };
    ThreadPool pool(3);
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(c.type) << ", m " << c.m << ", rows "
                                        << c.rows << ", cols " << c.cols << ", bias " << c.bias);
        const TestWeights w = make_weights(c.type, c.rows, c.cols, ++seed);
        const std::vector<float> x = random_values(static_cast<std::size_t>(c.m * c.cols), ++seed);
        const std::vector<float> bias = random_values(static_cast<std::size_t>(c.rows), ++seed);
        std::vector<float> y(static_cast<std::size_t>(c.m * c.rows), std::numeric_limits<float>::quiet_NaN());
        matmul(pool, x.data(), c.m, w.weights, c.bias ? bias.data() : nullptr, y.data());
        const std::vector<double> seen =
            c.type == WeightType::q8_0 ? quantised_like_q8_0(x) : std::vector<double>(x.begin(), x.end());
        for (std::int64_t i = 0; i < c.m; ++i)
            for (std::int64_t r = 0; r < c.rows; ++r) {
                double sum = c.bias ? bias[r] : 0.0, magnitude = 0.0;
                for (std::int64_t k = 0; k < c.cols; ++k) {
                    sum += seen[i * c.cols + k] * w.exact[r * c.cols + k];
                    magnitude += std::fabs(seen[i * c.cols + k] * w.exact[r * c.cols + k]);
                }
                ASSERT_NEAR(y[i * c.rows + r], sum, 1e-5 + 2e-6 * magnitude) << "row " << i << ", column " << r;
            }
    }
}

// Quantising x costs at most half a step per value: the product stays
// within sum |w| * scale / 2 of the product with x unquantised.
TEST_P(KernelPaths, Q8_0ProductsStayWithinHalfAStepOfTheUnquantisedProduct) {
    const std::int64_t m = 20, rows = 70, cols = 256;
    const TestWeights w = make_weights(WeightType::q8_0, rows, cols, 61);
    std::vector<float> x = random_values(static_cast<std::size_t>(m * cols), 62, 3.0f);
    for (std::size_t j = 0; j < x.size(); j += 37) x[j] *= 40.0f;  // outliers that coarsen their block's steps
    std::vector<float> y(static_cast<std::size_t>(m * rows));
    ThreadPool pool(2);
    matmul(pool, x.data(), m, w.weights, nullptr, y.data());
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t r = 0; r < rows; ++r) {
            double exact = 0.0, bound = 1e-4;
            for (std::int64_t b = 0; b < cols; b += 32) {
                float largest = 0.0f;
                for (std::int64_t k = b; k < b + 32; ++k) largest = std::max(largest, std::fabs(x[i * cols + k]));
                for (std::int64_t k = b; k < b + 32; ++k) {
                    exact += double{x[i * cols + k]} * w.exact[r * cols + k];
                    bound += largest / 127.0 / 2.0 * std::fabs(w.exact[r * cols + k]);
                }
            }
            ASSERT_NEAR(y[i * rows + r], exact, bound) << "row " << i << ", column " << r;
        }
}

// Blocks of zeros, of values too small for a finite inverse scale, of values
// whose scale is subnormal, of large values, and a value that is not a
// number: each row is quantised on its own, so a bad row leaves the others
// alone.
TEST_P(KernelPaths, Q8_0ProductsQuantiseEdgeBlocksByTheSameRule) {
    const std::int64_t cols = 64, rows = 9;
    const TestWeights w = make_weights(WeightType::q8_0, rows, cols, 71);
    const std::vector<float> bias = random_values(rows, 72);
    std::vector<std::vector<float>> x_rows = {
        std::vector<float>(cols, 0.0f), std::vector<float>(cols, 1e-40f), random_values(cols, 73, 1e-36f),
        random_values(cols, 74, 1e30f), random_values(cols, 75),         random_values(cols, 76),
    };
    x_rows[5][40] = std::numeric_limits<float>::quiet_NaN();
    for (const std::int64_t m : {std::int64_t{1}, std::int64_t{6}}) {  // few rows, and many
        for (std::size_t first = 0; first + m <= x_rows.size(); first += m) {
            std::vector<float> x;
            for (std::int64_t i = 0; i < m; ++i) x.insert(x.end(), x_rows[first + i].begin(), x_rows[first + i].end());
            const std::vector<double> seen = quantised_like_q8_0(x);
            std::vector<float> y(static_cast<std::size_t>(m * rows));
            ThreadPool pool(1);
            matmul(pool, x.data(), m, w.weights, bias.data(), y.data());
            for (std::int64_t i = 0; i < m; ++i) {
                const bool not_a_number = first + i == 5;
                for (std::int64_t r = 0; r < rows; ++r) {
                    double sum = bias[r], magnitude = 0.0;
                    for (std::int64_t k = 0; k < cols; ++k) {
                        sum += seen[i * cols + k] * w.exact[r * cols + k];
                        magnitude += std::fabs(seen[i * cols + k] * w.exact[r * cols + k]);
                    }
                    if (not_a_number)
                        ASSERT_TRUE(std::isfinite(y[i * rows + r])) << "the value that is no number counts as 0";
                    else
                        ASSERT_NEAR(y[i * rows + r], sum, 1e-5 + 2e-6 * magnitude) << "x row " << first + i;
                }
            }
        }
    }
}

// Shapes around the strips of x, the vectors of b's columns and its chunks
// of rows, with b and y inside wider rows whose extra columns stay untouched.
TEST_P(KernelPaths, MultiplyMatchesDoublePrecision) {
    struct Case {
        std::int64_t m, k, n, ldb, ldy;
    };
    const Case cases[] = {{1, 1, 1, 1, 1},       {3, 64, 40, 40, 45},    {9, 7, 16, 20, 16},
                          {13, 64, 1500, 1500, 1500}, {128, 300, 64, 64, 70}, {8, 0, 5, 5, 5},
                          {17, 257, 33, 40, 33},  {6, 129, 31, 31, 32}};
    unsigned seed = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << ", k " << c.k << ", n " << c.n);
        const std::vector<float> x = random_values(static_cast<std::size_t>(c.m * c.k), ++seed);
        const auto b_rows = static_cast<std::size_t>(std::max<std::int64_t>(c.k, 1));
        const std::vector<float> b = random_values(b_rows * static_cast<std::size_t>(c.ldb), ++seed);
        std::vector<float> y(static_cast<std::size_t>(c.m * c.ldy), 7.0f);
        multiply(x.data(), c.m, c.k, b.data(), c.ldb, c.n, y.data(), c.ldy);
        for (std::int64_t i = 0; i < c.m; ++i) {
            for (std::int64_t j = 0; j < c.n; ++j) {
                double sum = 0.0, magnitude = 0.0;
                for (std::int64_t t = 0; t < c.k; ++t) {
                    sum += double{x[i * c.k + t]} * b[t * c.ldb + j];
                    magnitude += std::fabs(double{x[i * c.k + t]} * b[t * c.ldb + j]);
                }
                ASSERT_NEAR(y[i * c.ldy + j], sum, 1e-5 + 2e-6 * magnitude) << "row " << i << ", column " << j;
            }
            for (std::int64_t j = c.n; j < c.ldy; ++j) ASSERT_EQ(y[i * c.ldy + j], 7.0f) << "beyond the columns";
        }
    }
}

// Products sharing one x (and its quantisation) give exactly what each gives
// alone, whatever the number of rows, including a product with no rows and
// one with no bias.
TEST_P(KernelPaths, SeveralProductsOfOneXGiveWhatEachGivesAlone) {
    ThreadPool pool(3);
    for (const WeightType type : {WeightType::f16, WeightType::q8_0})
        for (const std::int64_t m : {1, 3, 40}) {
            SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << ", m " << m);
            const std::int64_t cols = 96;
            const TestWeights a = make_weights(type, 70, cols, 91), b = make_weights(type, 33, cols, 92);
            const TestWeights none = make_weights(type, 0, cols, 93);
            const std::vector<float> x = random_values(static_cast<std::size_t>(m * cols), 94);
            const std::vector<float> bias = random_values(70, 95);
            std::vector<float> ya(static_cast<std::size_t>(m * 70)), yb(static_cast<std::size_t>(m * 33));
            const Product products[] = {{a.weights, bias.data(), ya.data()},
                                        {none.weights, nullptr, nullptr},
                                        {b.weights, nullptr, yb.data()}};
            matmul(pool, x.data(), m, products);
            std::vector<float> alone_a(ya.size()), alone_b(yb.size());
            matmul(pool, x.data(), m, a.weights, bias.data(), alone_a.data());
            matmul(pool, x.data(), m, b.weights, nullptr, alone_b.data());
            EXPECT_EQ(ya, alone_a);
            EXPECT_EQ(yb, alone_b);
        }
}

TEST_P(KernelPaths, MatmulGivesTheSameOnOneThreadAndOnMany) {
    const TestWeights w = make_weights(WeightType::q8_0, 300, 256, 7);
    const std::vector<float> x = random_values(50 * 256, 8);
    std::vector<float> one(50 * 300), many(50 * 300);
    ThreadPool single(1), several(5);
    matmul(single, x.data(), 50, w.weights, nullptr, one.data());
    matmul(several, x.data(), 50, w.weights, nullptr, many.data());
    EXPECT_EQ(one, many);
}

// Rows inside Q8_0 panels and after the last whole one.
TEST_P(KernelPaths, DequantizeRowGivesTheExactValues) {
    for (const WeightType type : {WeightType::f32, WeightType::f16, WeightType::q8_0}) {
        const TestWeights w = make_weights(type, 37, 96, 11);
        std::vector<float> row(96);
        for (std::int64_t r = 0; r < 37; ++r) {
            dequantize_row(w.weights, r, row.data());
            for (std::int64_t k = 0; k < 96; ++k) ASSERT_EQ(row[k], w.exact[r * 96 + k]) << r << ", " << k;
        }
    }
}

TEST_P(KernelPaths, DequantizesEveryHalfPrecisionValue) {
    std::vector<std::uint16_t> halves(65536);
    for (std::size_t h = 0; h < halves.size(); ++h) halves[h] = static_cast<std::uint16_t>(h);
    const Weights w{WeightType::f16, halves.data(), 2048, 32};
    std::vector<float> row(32);
    for (std::int64_t r = 0; r < w.rows; ++r) {
        dequantize_row(w, r, row.data());
        for (std::int64_t k = 0; k < 32; ++k) {
            const float expected = f16_to_f32(halves[r * 32 + k]);
            if (std::isnan(expected))
                ASSERT_TRUE(std::isnan(row[k])) << halves[r * 32 + k];
            else
                ASSERT_EQ(std::bit_cast<std::uint32_t>(row[k]), std::bit_cast<std::uint32_t>(expected))
                    << halves[r * 32 + k];
        }
    }
}

TEST_P(KernelPaths, LayerNormMatchesDoublePrecision) {
    for (const std::int64_t n : {1, 7, 8, 33, 512}) {
        SCOPED_TRACE(n);
        const std::int64_t m = 3;
        std::vector<float> x = random_values(static_cast<std::size_t>(m * n), 21, 4.0f);
        for (float& v : x) v += 10.0f;  // an offset that a one-pass variance would lose
        const std::vector<float> gamma = random_values(static_cast<std::size_t>(n), 22);
        const std::vector<float> beta = random_values(static_cast<std::size_t>(n), 23);
        std::vector<float> y(x.size());
        layer_norm(x.data(), m, n, gamma.data(), beta.data(), 1e-5f, y.data());
        for (std::int64_t i = 0; i < m; ++i) {
            double mean = 0.0, variance = 0.0;
            for (std::int64_t j = 0; j < n; ++j) mean += x[i * n + j];
            mean /= static_cast<double>(n);
            for (std::int64_t j = 0; j < n; ++j) variance += (x[i * n + j] - mean) * (x[i * n + j] - mean);
            const double inverse = 1.0 / std::sqrt(variance / static_cast<double>(n) + 1e-5);
            for (std::int64_t j = 0; j < n; ++j)
                ASSERT_NEAR(y[i * n + j], (x[i * n + j] - mean) * inverse * gamma[j] + beta[j], 2e-5) << i << ", " << j;
        }
        layer_norm(x.data(), m, n, gamma.data(), beta.data(), 1e-5f, x.data());
        EXPECT_EQ(x, y) << "in place";
    }
}

TEST_P(KernelPaths, GeluMatchesTheErfFormEverywhere) {
    std::vector<float> x = {0.0f, -0.0f, 1e-30f, -1e-30f, 100.0f, -100.0f, 5e4f, -5e4f, 12.0f, -12.0f};
    for (int j = -4000; j <= 4000; ++j) x.push_back(static_cast<float>(j) * 0.0025f);
    for (const std::int64_t n : {std::int64_t{1}, std::int64_t{7}, static_cast<std::int64_t>(x.size())}) {
        std::vector<float> y(x.begin(), x.begin() + n);
        gelu(y.data(), n);
        for (std::int64_t j = 0; j < n; ++j) {
            const double v = x[j];
            const double expected = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
            ASSERT_NEAR(y[j], expected, 2e-7 + 2e-6 * std::fabs(expected)) << "x " << v;
        }
    }
}

TEST_P(KernelPaths, SoftmaxMatchesDoublePrecisionAndToleratesMaskedEntries) {
    const float masked = -std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> rows = {{0.0f}, {1.0f, 2.0f, 3.0f}, {masked, 0.5f, masked, -0.5f, 80.0f},
                                            random_values(1500, 31, 20.0f), random_values(9, 32, 100.0f)};
    for (std::vector<float>& row : rows) {
        std::vector<double> expected(row.size());
        double largest = -INFINITY, sum = 0.0;
        for (float v : row) largest = std::max(largest, double{v});
        for (std::size_t j = 0; j < row.size(); ++j) sum += expected[j] = std::exp(row[j] - largest);
        softmax(row.data(), static_cast<std::int64_t>(row.size()));
        for (std::size_t j = 0; j < row.size(); ++j)
            ASSERT_NEAR(row[j], expected[j] / sum, 1e-6 + 1e-5 * expected[j] / sum) << "entry " << j;
    }
    std::vector<float> all_masked(5, masked);
    softmax(all_masked.data(), 5);
    EXPECT_EQ(all_masked, std::vector<float>(5, 0.0f));
}

TEST_P(KernelPaths, AddAddsElementwise) {
    for (const std::int64_t n : {1, 8, 19}) {
        std::vector<float> x = random_values(static_cast<std::size_t>(n), 41);
        const std::vector<float> y = random_values(static_cast<std::size_t>(n), 42);
        std::vector<float> expected(x);
        for (std::int64_t j = 0; j < n; ++j) expected[j] += y[j];
        add(x.data(), y.data(), n);
        EXPECT_EQ(x, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, KernelPaths, testing::ValuesIn(all_paths),
                         [](const testing::TestParamInfo<KernelPath>& info) { return path_name(info.param); });

// Each vectorised path against the plain one on the same input: only the
// order of the additions may differ.
class VectorisedPaths : public testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override {
        if (!kernel_path_supported(GetParam())) GTEST_SKIP() << "this processor cannot run the path";
    }
};

TEST_P(VectorisedPaths, AgreeWithThePlainOne) {
    auto on_both_paths = [tested = GetParam()](const std::vector<float>& input, auto&& kernel) {
        const KernelPath chosen = active_kernel_path();
        std::vector<std::vector<float>> results;
        for (const KernelPath path : {KernelPath::plain, tested}) {
            set_kernel_path(path);
            std::vector<float> values(input);
            kernel(values);
            results.push_back(values);
        }
        set_kernel_path(chosen);
        return std::pair(results[0], results[1]);
    };
    auto expect_close = [](const std::pair<std::vector<float>, std::vector<float>>& results, float tolerance) {
        ASSERT_EQ(results.first.size(), results.second.size());
        for (std::size_t j = 0; j < results.first.size(); ++j)
            ASSERT_NEAR(results.first[j], results.second[j], tolerance * (1.0f + std::fabs(results.first[j]))) << j;
    };
    ThreadPool pool(2);
    for (const WeightType type : {WeightType::f32, WeightType::f16, WeightType::q8_0})
        for (const std::int64_t m : {1, 5, 40}) {
            SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << ", m " << m);
            const TestWeights w = make_weights(type, 77, 320, 51);
            const std::vector<float> bias = random_values(77, 52);
            expect_close(on_both_paths(random_values(static_cast<std::size_t>(m * 320), 53),
                                       [&](std::vector<float>& x) {
                                           std::vector<float> y(static_cast<std::size_t>(m * 77));
                                           matmul(pool, x.data(), m, w.weights, bias.data(), y.data());
                                           x = y;
                                       }),
                         1e-4f);
        }
    const std::vector<float> b = random_values(300 * 70, 57);
    expect_close(on_both_paths(random_values(40 * 300, 58),
                               [&](std::vector<float>& x) {
                                   std::vector<float> y(40 * 70);
                                   multiply(x.data(), 40, 300, b.data(), 70, 70, y.data(), 70);
                                   x = y;
                               }),
                 1e-4f);
    const std::vector<float> values = random_values(1003, 54, 6.0f);
    const std::vector<float> gamma = random_values(1003, 55), beta = random_values(1003, 56);
    expect_close(on_both_paths(values, [](std::vector<float>& x) { gelu(x.data(), 1003); }), 1e-6f);
    expect_close(on_both_paths(values, [](std::vector<float>& x) { softmax(x.data(), 1003); }), 1e-6f);
    expect_close(on_both_paths(values,
                               [&](std::vector<float>& x) {
                                   layer_norm(x.data(), 1, 1003, gamma.data(), beta.data(), 1e-5f, x.data());
                               }),
                 1e-5f);
}

// A transcript must not depend on which vectorised path the processor runs:
// every product gives the same bits on each of them, for few rows of x and
// many, with rows in whole Q8_0 panels and after the last one, and row
// lengths that end a vector early.
TEST(VectorisedPathsTogether, GiveTheSameBits) {
    std::vector<KernelPath> paths;
    for (const KernelPath path : {KernelPath::avx2, KernelPath::avx_vnni, KernelPath::avx512})
        if (kernel_path_supported(path)) paths.push_back(path);
    if (paths.size() < 2) GTEST_SKIP() << "fewer than two vectorised paths here";
    const KernelPath chosen = active_kernel_path();
    ThreadPool pool(2);
    unsigned seed = 300;
    for (const WeightType type : {WeightType::f32, WeightType::f16, WeightType::q8_0})
        for (const std::int64_t m : {1, 2, 3, 5, 7, 40})
            for (const auto& [rows, cols] :
                 {std::pair<std::int64_t, std::int64_t>{77, 96}, {48, 160}, {33, 512}, {21, 1100}, {1500, 64}}) {
                if (type == WeightType::q8_0 && cols % 32 != 0) continue;
                SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << ", m " << m << ", rows " << rows
                                                << ", cols " << cols);
                const TestWeights w = make_weights(type, rows, cols, ++seed);
                const std::vector<float> x = random_values(static_cast<std::size_t>(m * cols), ++seed);
                const std::vector<float> bias = random_values(static_cast<std::size_t>(rows), ++seed);
                std::vector<std::vector<float>> results;
                for (const KernelPath path : paths) {
                    set_kernel_path(path);
                    std::vector<float> y(static_cast<std::size_t>(m * rows));
                    matmul(pool, x.data(), m, w.weights, bias.data(), y.data());
                    results.push_back(y);
                }
                for (std::size_t p = 1; p < results.size(); ++p)
                    EXPECT_EQ(results[p], results[0]) << path_name(paths[p]) << " against " << path_name(paths[0]);
            }
    set_kernel_path(chosen);
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorisedPaths,
                         testing::Values(KernelPath::avx2, KernelPath::avx_vnni, KernelPath::avx512),
                         [](const testing::TestParamInfo<KernelPath>& info) { return path_name(info.param); });

TEST(KernelPath, TheBestSupportedPathIsChosenAndAnUnsupportedOneRefused) {
    EXPECT_TRUE(kernel_path_supported(KernelPath::plain));
    const KernelPath chosen = active_kernel_path();
    // avx512 before avx_vnni before avx2 before plain.
    KernelPath best = KernelPath::plain;
    for (const KernelPath path : all_paths)
        if (kernel_path_supported(path)) best = path;
    EXPECT_EQ(chosen, best);
    for (const KernelPath path : all_paths) {
        SCOPED_TRACE(path_name(path));
        if (kernel_path_supported(path)) {
            set_kernel_path(path);
            EXPECT_EQ(active_kernel_path(), path);
        } else {
            EXPECT_THROW(set_kernel_path(path), std::invalid_argument);
        }
    }
    set_kernel_path(chosen);
}

}  // namespace
}  // namespace transcribe_math
