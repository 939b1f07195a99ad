// The pool's workers spin briefly after a job before they sleep, because the
// decoder issues hundreds of small jobs per token and a sleeping worker costs
// a wake-up each time. A call waits only for chunks that were claimed, never
// for a worker that has not woken up yet.
// Workers sleep on a mutex and condition variable, not on std::atomic::wait:
// where libstdc++ has no futex (the MinGW build for Windows), that wait
// checks the value outside its mutex and the notify skips the mutex, so a
// notify landing between the two is lost and the worker sleeps for good
// (and the pool's destructor waits on it forever).
#include <algorithm>
#include <chrono>
#include <system_error>

#include "tensor_ops.h"

namespace transcribe_math {
namespace {

// The pool whose job this thread is running, so that a nested call runs inline
// instead of waiting for workers that are busy with the outer job.
thread_local const ThreadPool* running_pool = nullptr;

constexpr auto worker_spin_time = std::chrono::microseconds(100);
constexpr int caller_spins_before_yield = 4000;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

std::uint32_t generation_of(std::uint64_t state) { return static_cast<std::uint32_t>(state >> 32); }

class RunningPool {
public:
    explicit RunningPool(const ThreadPool* pool) { running_pool = pool; }
    ~RunningPool() { running_pool = nullptr; }
};

}  // namespace

ThreadPool::ThreadPool(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    try {
        workers_.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error&) {
        // The system gives no more threads: the pool works with those it has
        // (the calling thread at least) rather than failing the caller.
    } catch (...) {
        stop_workers();
        throw;
    }
}

ThreadPool::~ThreadPool() { stop_workers(); }

void ThreadPool::stop_workers() {
    stopping_.store(true);
    wake_sleepers();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void ThreadPool::parallel_for(std::int64_t n, const std::function<void(std::int64_t, std::int64_t)>& body) {
    if (n <= 0) return;
    if (workers_.empty() || n == 1 || running_pool != nullptr) {
        body(0, n);
        return;
    }
    std::lock_guard call_lock(call_mutex_);
    const std::int64_t wanted_chunks = std::min<std::int64_t>(n, 4 * static_cast<std::int64_t>(size()));
    const std::int64_t chunk_size = (n + wanted_chunks - 1) / wanted_chunks;
    const std::int64_t chunk_count = (n + chunk_size - 1) / chunk_size;
    // Close the previous job first: a worker that read its state before the
    // new chunk count is written must fail to claim anything.
    const std::uint64_t previous = state_.load();
    state_.store(previous | 0xffffffffu);
    body_.store(&body, std::memory_order_relaxed);
    n_.store(n, std::memory_order_relaxed);
    chunk_size_.store(chunk_size, std::memory_order_relaxed);
    chunk_count_.store(chunk_count, std::memory_order_relaxed);
    chunks_done_.store(0, std::memory_order_relaxed);
    const std::uint64_t job = static_cast<std::uint64_t>(generation_of(previous) + 1u) << 32;
    state_.store(job);
    if (sleepers_.load() > 0) wake_sleepers();
    {
        RunningPool running(this);
        run_chunks(job);
    }
    for (int spins = 0; chunks_done_.load(std::memory_order_acquire) < chunk_count; ++spins) {
        if (spins < caller_spins_before_yield)
            cpu_relax();
        else
            std::this_thread::yield();
    }
    std::exception_ptr error;
    {
        std::lock_guard error_lock(error_mutex_);
        std::swap(error, error_);
    }
    if (error) std::rethrow_exception(error);
}

void ThreadPool::run_chunks(std::uint64_t job) {
    for (;;) {
        std::uint64_t state = state_.load(std::memory_order_acquire);
        if (generation_of(state) != generation_of(job)) return;
        const std::int64_t chunk = static_cast<std::int64_t>(state & 0xffffffffu);
        if (chunk >= chunk_count_.load(std::memory_order_relaxed)) return;
        if (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            continue;
        const std::int64_t chunk_size = chunk_size_.load(std::memory_order_relaxed);
        const std::int64_t begin = chunk * chunk_size;
        const std::int64_t end = std::min(n_.load(std::memory_order_relaxed), begin + chunk_size);
        try {
            (*body_.load(std::memory_order_relaxed))(begin, end);
        } catch (...) {
            std::lock_guard error_lock(error_mutex_);
            if (!error_) error_ = std::current_exception();
        }
        chunks_done_.fetch_add(1, std::memory_order_release);
    }
}

// A worker counts itself as a sleeper before it looks for a job one last
// time, and a caller publishes its job before it looks for sleepers: so
// either the worker sees the job or the caller sees the sleeper and wakes it,
// and the mutex keeps that wake-up from arriving before the worker sleeps.
void ThreadPool::wait_for_job(std::uint64_t& seen) {
    auto job_waiting = [&] { return stopping_.load() || generation_of(state_.load()) != generation_of(seen); };
    const auto spin_end = std::chrono::steady_clock::now() + worker_spin_time;
    for (int spins = 1; !job_waiting(); ++spins) {
        cpu_relax();
        if (spins % 64 == 0 && std::chrono::steady_clock::now() > spin_end) {
            std::unique_lock lock(sleep_mutex_);
            sleepers_.fetch_add(1);
            wake_.wait(lock, job_waiting);
            sleepers_.fetch_sub(1);
        }
    }
    seen = state_.load(std::memory_order_acquire);
}

void ThreadPool::wake_sleepers() {
    std::lock_guard lock(sleep_mutex_);
    wake_.notify_all();
}

void ThreadPool::worker_loop() {
    RunningPool running(this);
    std::uint64_t seen = 0;
    for (;;) {
        wait_for_job(seen);
        if (stopping_.load()) return;
        run_chunks(seen);
    }
}

}  // namespace transcribe_math
