#pragma once
// The handful of numeric kernels the recogniser is built from: matrix
// products over F32, F16 and Q8_0 weights, layer norm, GELU, softmax, the
// half-precision and 8-bit number formats, and the thread pool the products
// run on. Every kernel has a plain path, the reference the tests compare
// against and the fallback for older processors, and vectorised paths, the
// best of which the processor supports is chosen at first use.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace transcribe_math {

// The model file's type ids.
enum class WeightType : std::uint32_t { f32 = 0, f16 = 1, q8_0 = 8 };

// A matrix of `rows` output features by `cols` input features. F32 and F16
// matrices are stored row after row. Q8_0 matrices (cols a multiple of 32)
// are stored in the panel layout below, which the products read as it is.
struct Weights {
    WeightType type;
    const void* data;
    std::int64_t rows;
    std::int64_t cols;
};

// One Q8_0 block: 32 values d * q[i] with the scale d in half precision.
inline constexpr std::int64_t q8_0_block_values = 32;
inline constexpr std::int64_t q8_0_block_bytes = 34;

// The panel layout of a Q8_0 matrix, as many bytes as row after row: each
// whole group of 16 rows (a panel) holds, for each block b of the rows in
// turn, 8 steps of four values of every row (step s, row j: values 4s to
// 4s + 3 of block b of row j), each value plus 128 as an unsigned byte; then
// the rows' 16 scales of block b, for each b in turn. The rows after the last
// whole panel follow as plain Q8_0 blocks (scale, then 32 signed values),
// row after row. A step of a panel is what a product that broadcasts four
// values of x meets with all 16 rows at once.
inline constexpr std::int64_t q8_0_panel_rows = 16;

// Rows of plain Q8_0 blocks (row after row, rows * cols / 32 blocks) into the
// panel layout; `panels` holds as many bytes and does not overlap them.
void q8_0_rows_to_panels(const void* rows, std::int64_t row_count, std::int64_t cols, void* panels);

// Memory a thread keeps from call to call, so that steady use allocates
// nothing: one buffer per use, grown to the largest size asked for, valid
// until the thread asks for the same use again, freed when the thread ends.
enum class ScratchUse : std::size_t {
    quantized_values,
    quantized_scales,
    quantized_sums,
    quad_starts,
    attention_scores,
    decoder_scores,
    count,
};
void* thread_scratch_bytes(ScratchUse use, std::size_t bytes);
template <class T>
T* thread_scratch(ScratchUse use, std::size_t count) {
    return static_cast<T*>(thread_scratch_bytes(use, count * sizeof(T)));
}

// Persistent workers that split a range of work among themselves and the
// calling thread. A parallel_for issued from inside a body (or on a pool of
// one thread) runs inline on the calling thread; calls from several threads
// at once take turns.
class ThreadPool {
public:
    explicit ThreadPool(unsigned threads);  // 0 = all hardware threads
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls body over consecutive chunks covering [0, n) and returns when all
    // are done. An exception thrown by the body is passed on to the caller
    // once every chunk has ended.
    void parallel_for(std::int64_t n, const std::function<void(std::int64_t begin, std::int64_t end)>& body);

private:
    void worker_loop();
    void run_chunks(std::uint64_t job);
    void stop_workers();
    void wait_for_job(std::uint64_t& seen);
    void wake_sleepers();

    std::vector<std::thread> workers_;
    std::mutex call_mutex_;
    // The job's generation in the high 32 bits and its next unclaimed chunk
    // in the low 32; a worker claims a chunk only while the generation it
    // read the job under is still current.
    std::atomic<std::uint64_t> state_{0};
    std::atomic<const std::function<void(std::int64_t, std::int64_t)>*> body_{nullptr};
    std::atomic<std::int64_t> n_{0};
    std::atomic<std::int64_t> chunk_size_{1};
    std::atomic<std::int64_t> chunk_count_{0};
    std::atomic<std::int64_t> chunks_done_{0};
    std::mutex sleep_mutex_;
    std::condition_variable wake_;
    std::atomic<unsigned> sleepers_{0};
    std::atomic<bool> stopping_{false};
    std::mutex error_mutex_;
    std::exception_ptr error_;
};

// y[i][r] = sum_c x[i][c] * w[r][c] + bias[r]: x is m rows of w.cols floats,
// y is m rows of w.rows floats and does not overlap x, bias may be null.
// With Q8_0 weights x is quantised the same way first (per row, per block of
// 32 values) and the products are summed in integers, block by block.
void matmul(ThreadPool& pool, const float* x, std::int64_t m, const Weights& w, const float* bias, float* y);

// Several products of the same x at once (a layer's query, key and value
// projections), each weight matrix w.cols = x's width: x is quantised once
// for all of them, and they share one call of the pool.
struct Product {
    Weights w;
    const float* bias;
    float* y;
};
void matmul(ThreadPool& pool, const float* x, std::int64_t m, std::span<const Product> products);

// y = x b with b given row after row: x is m rows of k floats, b is k rows
// of n floats (row stride ldb), y is m rows of n floats (row stride ldy) and
// overlaps neither. For products whose right side is no weight matrix (in
// attention), run on the calling thread.
void multiply(const float* x, std::int64_t m, std::int64_t k, const float* b, std::int64_t ldb, std::int64_t n,
              float* y, std::int64_t ldy);

// Each of the m rows of n values normalised to mean 0 and variance 1, then
// scaled by gamma and shifted by beta; y may be x.
void layer_norm(const float* x, std::int64_t m, std::int64_t n, const float* gamma, const float* beta, float eps,
                float* y);

void gelu(float* x, std::int64_t n);                   // x * (1 + erf(x / sqrt 2)) / 2, in place
void softmax(float* x, std::int64_t n);                // one row, in place
void add(float* x, const float* y, std::int64_t n);  // x += y

// IEEE half precision, rounding to nearest even; subnormals, infinities and
// NaN are kept.
float f16_to_f32(std::uint16_t h);
std::uint16_t f32_to_f16(float f);
// n floats at once, each rounded as f32_to_f16 rounds it.
void to_f16(const float* x, std::int64_t n, std::uint16_t* out);

// n values (a multiple of 32) to n / 32 plain Q8_0 blocks.
void quantize_q8_0(const float* x, std::int64_t n, void* blocks);
// One row of the matrix as w.cols floats.
void dequantize_row(const Weights& w, std::int64_t row, float* out);

// avx2: AVX2, FMA and F16C; avx_vnni: those and AVX-VNNI; avx512: AVX-512
// (F, BW, DQ, VL and VNNI) besides those of avx2.
enum class KernelPath { plain, avx2, avx_vnni, avx512 };
// The path in use; at first use the best one this processor supports.
KernelPath active_kernel_path();
// Forces a path (the tests run both); a path the processor cannot run is
// refused with std::invalid_argument.
void set_kernel_path(KernelPath path);
bool kernel_path_supported(KernelPath path);

}  // namespace transcribe_math
