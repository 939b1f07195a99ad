/*
 * Runs tasks on a fixed set of detached threads that share one receiving end of a channel: spawn
 * sends into it, and each worker keeps taking tasks until recv yields nothing.
 */
#include "core/shell/task_pool.h"

#include "core/util/named_thread.h"
#include "core/util/panic.h"

namespace vox {

TaskPool::TaskPool(std::size_t workers) {
    auto [tx, rx] = make_channel<std::function<void()>>();
    tasks_ = std::move(tx);
    auto queue = std::make_shared<Receiver<std::function<void()>>>(std::move(rx));
    for (std::size_t i = 0; i < workers; ++i) {
        spawn_detached(std::nullopt, [queue] {
            while (auto task = queue->recv()) run_guarded(*task);
        });
    }
}

void TaskPool::spawn(std::function<void()> task) { tasks_.send(std::move(task)); }

}  // namespace vox
