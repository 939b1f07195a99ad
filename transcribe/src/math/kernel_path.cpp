// Chooses the processor path once and hands the element-wise operations to
// it; the tests switch paths to compare them.
#include <atomic>
#include <stdexcept>

#include "kernels.h"

namespace transcribe_math {
namespace detail {
namespace {

std::atomic<const Kernels*> chosen{nullptr};

const Kernels& kernels_for(KernelPath path) { return path == KernelPath::avx2 ? avx2_kernels() : plain_kernels(); }

}  // namespace

bool cpu_runs_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
#else
    return false;
#endif
}

const Kernels& active_kernels() {
    const Kernels* kernels = chosen.load(std::memory_order_acquire);
    if (!kernels) {
        kernels = &kernels_for(cpu_runs_avx2() ? KernelPath::avx2 : KernelPath::plain);
        chosen.store(kernels, std::memory_order_release);
    }
    return *kernels;
}

}  // namespace detail

bool kernel_path_supported(KernelPath path) { return path == KernelPath::plain || detail::cpu_runs_avx2(); }

KernelPath active_kernel_path() {
    return &detail::active_kernels() == &detail::plain_kernels() ? KernelPath::plain : KernelPath::avx2;
}

void set_kernel_path(KernelPath path) {
    if (!kernel_path_supported(path)) throw std::invalid_argument("this processor cannot run that kernel path");
    detail::chosen.store(&detail::kernels_for(path), std::memory_order_release);
}

void layer_norm(const float* x, std::int64_t m, std::int64_t n, const float* gamma, const float* beta, float eps,
                float* y) {
    detail::active_kernels().layer_norm(x, m, n, gamma, beta, eps, y);
}

void gelu(float* x, std::int64_t n) { detail::active_kernels().gelu(x, n); }
void softmax(float* x, std::int64_t n) { detail::active_kernels().softmax(x, n); }
void add(float* x, const float* y, std::int64_t n) { detail::active_kernels().add(x, y, n); }

}  // namespace transcribe_math
