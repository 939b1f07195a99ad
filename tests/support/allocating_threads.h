#pragma once
// Threads that allocate and free small blocks until they are destroyed. A
// thread that ends while they run and frees memory that is not its own (or
// frees its own twice) breaks the heap under their data, and the test that
// runs them crashes within a few hundred such ends instead of passing.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vox::test_env {

class AllocatingThreads {
public:
    explicit AllocatingThreads(int count = 3) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                while (!done_) {
                    std::vector<std::string> texts(4, std::string(40, 'x'));
                    auto block = std::make_unique<char[]>(48);
                    block[0] = texts[0][0];
                }
            });
        }
    }
    ~AllocatingThreads() {
        done_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    AllocatingThreads(const AllocatingThreads&) = delete;
    AllocatingThreads& operator=(const AllocatingThreads&) = delete;

private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> threads_;
};

}  // namespace vox::test_env
