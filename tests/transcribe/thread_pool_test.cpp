// The pool shares a range out exactly once per index, whatever the number of
// threads and chunks, again and again, from nested and concurrent callers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tensor_ops.h"

namespace transcribe_math {
namespace {

void expect_each_index_once(ThreadPool& pool, std::int64_t n) {
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(n));
    pool.parallel_for(n, [&](std::int64_t begin, std::int64_t end) {
        ASSERT_LE(0, begin);
        ASSERT_LT(begin, end);
        ASSERT_LE(end, n);
        for (std::int64_t i = begin; i < end; ++i) visits[static_cast<std::size_t>(i)]++;
    });
    for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(visits[static_cast<std::size_t>(i)].load(), 1) << "index " << i;
}

TEST(ThreadPool, CoversEveryIndexOnceForAnyShape) {
    struct Case {
        unsigned threads;
        std::int64_t n;
    };
    for (const Case c : {Case{1, 0}, Case{1, 5}, Case{4, 0}, Case{4, 1}, Case{4, 3}, Case{4, 1000}, Case{8, 7},
                         Case{3, 100003}, Case{0, 64}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, n " << c.n);
        ThreadPool pool(c.threads);
        expect_each_index_once(pool, c.n);
    }
}

TEST(ThreadPool, SizeCountsTheCallerAndZeroMeansAllHardwareThreads) {
    EXPECT_EQ(ThreadPool(1).size(), 1u);
    EXPECT_EQ(ThreadPool(5).size(), 5u);
    EXPECT_EQ(ThreadPool(0).size(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(ThreadPool, RunsManyJobsInARow) {
    ThreadPool pool(4);
    std::atomic<std::int64_t> total{0};
    for (int job = 0; job < 2000; ++job)
        pool.parallel_for(job % 13 + 1, [&](std::int64_t begin, std::int64_t end) { total += end - begin; });
    std::int64_t expected = 0;
    for (int job = 0; job < 2000; ++job) expected += job % 13 + 1;
    EXPECT_EQ(total.load(), expected);
}

// Workers spin for a moment after a job, then sleep. Pauses of every length
// around that moment make jobs and pool ends meet workers just going to sleep,
// where a missed wake-up leaves one asleep for good and hangs the test.
TEST(ThreadPool, WakesWorkersWhateverTheyWereDoing) {
    auto pause = [](std::chrono::microseconds length) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) std::this_thread::yield();
    };
    for (int round = 0; round < 300; ++round) {
        const std::chrono::microseconds length((round % 60) * 5);
        ThreadPool pool(4);
        for (int job = 0; job < 5; ++job) {
            expect_each_index_once(pool, 64);
            pause(length);
        }
    }
}

TEST(ThreadPool, NestedCallRunsInline) {
    ThreadPool pool(4);
    std::atomic<std::int64_t> total{0};
    pool.parallel_for(8, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i)
            pool.parallel_for(10, [&](std::int64_t b, std::int64_t e) { total += e - b; });
    });
    EXPECT_EQ(total.load(), 80);
}

TEST(ThreadPool, CallersFromSeveralThreadsTakeTurns) {
    ThreadPool pool(3);
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&] {
            for (int job = 0; job < 200; ++job) expect_each_index_once(pool, 37);
        });
    for (std::thread& caller : callers) caller.join();
}

TEST(ThreadPool, PassesABodysExceptionOnAndStaysUsable) {
    ThreadPool pool(4);
    EXPECT_THROW(pool.parallel_for(100,
                                   [](std::int64_t begin, std::int64_t) {
                                       if (begin == 0) throw std::runtime_error("chunk failed");
                                   }),
                 std::runtime_error);
    expect_each_index_once(pool, 100);
}

// A thread keeps one buffer per use from call to call, its own, grown as
// asked and with what was written into it.
TEST(ThreadScratch, EachThreadKeepsItsOwnBufferPerUse) {
    float* scores = thread_scratch<float>(ScratchUse::decoder_scores, 1000);
    for (int i = 0; i < 1000; ++i) scores[i] = static_cast<float>(i);
    EXPECT_EQ(thread_scratch<float>(ScratchUse::decoder_scores, 10), scores);
    EXPECT_NE(static_cast<void*>(thread_scratch<float>(ScratchUse::attention_scores, 1000)), scores);
    float* grown = thread_scratch<float>(ScratchUse::decoder_scores, 100000);
    EXPECT_EQ(grown[999], 999.0f);
    grown[99999] = 1.0f;
    void* elsewhere = nullptr;
    std::thread([&] { elsewhere = thread_scratch<float>(ScratchUse::decoder_scores, 1000); }).join();
    EXPECT_NE(elsewhere, static_cast<void*>(grown));
}

// Pools whose workers ran Q8_0 products (which quantise x into the workers'
// scratch) end with their workers, round after round, and every round gives
// the same products. Under the address sanitizer, scratch not freed at a
// thread's end is a leak; on Windows a worker's end once read freed memory
// here (thread-local objects' memory went before their destructors ran).
TEST(ThreadScratch, WorkersThatRanProductsEndCleanly) {
    constexpr std::int64_t m = 64, cols = 1024, rows = 48;
    std::vector<float> x(static_cast<std::size_t>(m * cols)), w(static_cast<std::size_t>(rows * cols));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 17) - 8.0f;
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i % 13) / 13.0f - 0.5f;
    std::vector<std::uint8_t> blocks(static_cast<std::size_t>(rows * cols / q8_0_block_values * q8_0_block_bytes));
    std::vector<std::uint8_t> panels(blocks.size());
    quantize_q8_0(w.data(), rows * cols, blocks.data());
    q8_0_rows_to_panels(blocks.data(), rows, cols, panels.data());
    const Weights weights{WeightType::q8_0, panels.data(), rows, cols};
    std::vector<float> first;
    for (int round = 0; round < 40; ++round) {
        ThreadPool pool(4);
        std::vector<float> y(static_cast<std::size_t>(m * rows));
        matmul(pool, x.data(), m, weights, nullptr, y.data());
        pool.parallel_for(64, [](std::int64_t begin, std::int64_t end) {
            float* scratch = thread_scratch<float>(ScratchUse::decoder_scores, 4096);
            for (std::int64_t i = begin; i < end; ++i) scratch[i] = static_cast<float>(i);
        });
        if (round == 0) first = y;
        ASSERT_EQ(y, first) << "round " << round;
    }
}

}  // namespace
}  // namespace transcribe_math
