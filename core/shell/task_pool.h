#pragma once
// A few worker threads for the commands that answer with a state snapshot:
// several may run at once, and a slow one (a 600 ms wait, a model scan) never
// holds up the thread that delivers the calls.
#include <cstddef>
#include <functional>
#include <memory>

#include "core/util/channel.h"

namespace vox {

class TaskPool {
public:
    explicit TaskPool(std::size_t workers);
    // The workers end once the pool is gone and the queued tasks are done.
    ~TaskPool() = default;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // A panic in a task ends only that task.
    void spawn(std::function<void()> task);

private:
    Sender<std::function<void()>> tasks_;
};

}  // namespace vox
