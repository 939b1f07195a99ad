// Chooses the processor path once and hands the element-wise operations to
// it; the tests switch paths to compare them. A path's table is only asked
// for once the processor is known to run the path.
#include <atomic>
#include <stdexcept>

#include "kernels.h"

namespace transcribe_math {
namespace detail {
namespace {

std::atomic<const Kernels*> chosen{nullptr};

constexpr KernelPath best_first[] = {KernelPath::avx512, KernelPath::avx_vnni, KernelPath::avx2, KernelPath::plain};

const Kernels& kernels_for(KernelPath path) {
    switch (path) {
        case KernelPath::avx2:
            return avx2_kernels();
        case KernelPath::avx_vnni:
            return avx_vnni_kernels();
        case KernelPath::avx512:
            return avx512_kernels();
        case KernelPath::plain:
            break;
    }
    return plain_kernels();
}

}  // namespace

bool cpu_runs(KernelPath path) {
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    switch (path) {
        case KernelPath::plain:
            return true;
        case KernelPath::avx2:
            return avx2;
        case KernelPath::avx_vnni:
            return avx2 && __builtin_cpu_supports("avxvnni");
        case KernelPath::avx512:
            return avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512vnni");
    }
    return false;
#else
    return path == KernelPath::plain;
#endif
}

const Kernels& active_kernels() {
    const Kernels* kernels = chosen.load(std::memory_order_acquire);
    if (!kernels) {
        for (const KernelPath path : best_first) {
            if (cpu_runs(path)) {
                kernels = &kernels_for(path);
                break;
            }
        }
        chosen.store(kernels, std::memory_order_release);
    }
    return *kernels;
}

}  // namespace detail

bool kernel_path_supported(KernelPath path) { return detail::cpu_runs(path); }

KernelPath active_kernel_path() {
    const detail::Kernels* active = &detail::active_kernels();
    // Only the tables of paths this processor runs may be touched: a table is
    // made by code compiled for its path's instructions.
    for (const KernelPath path : detail::best_first)
        if (detail::cpu_runs(path) && active == &detail::kernels_for(path)) return path;
    return KernelPath::plain;
}

void set_kernel_path(KernelPath path) {
    if (!kernel_path_supported(path)) throw std::invalid_argument("this processor cannot run that kernel path");
    detail::chosen.store(&detail::kernels_for(path), std::memory_order_release);
}

void multiply(const float* x, std::int64_t m, std::int64_t k, const float* b, std::int64_t ldb, std::int64_t n,
              float* y, std::int64_t ldy) {
    if (m > 0 && n > 0) detail::active_kernels().multiply(x, m, k, b, ldb, n, y, ldy);
}

void layer_norm(const float* x, std::int64_t m, std::int64_t n, const float* gamma, const float* beta, float eps,
                float* y) {
    detail::active_kernels().layer_norm(x, m, n, gamma, beta, eps, y);
}

void gelu(float* x, std::int64_t n) { detail::active_kernels().gelu(x, n); }
void softmax(float* x, std::int64_t n) { detail::active_kernels().softmax(x, n); }
void add(float* x, const float* y, std::int64_t n) { detail::active_kernels().add(x, y, n); }
void to_f16(const float* x, std::int64_t n, std::uint16_t* out) { detail::active_kernels().to_f16(x, n, out); }

}  // namespace transcribe_math
