#include "platform/fake/stack_thread_fake.h"

#include <thread>

#include "core/util/named_thread.h"

namespace vox::platform {

Result<void> FakeStackThreads::run_and_join(std::size_t stack_bytes, const std::string& name,
                                            std::function<void()> body) {
    last_stack_bytes = stack_bytes;
    last_name = name;
    if (fail_with) return err(*fail_with);
    std::thread([&] {
        set_current_thread_name(name);
        body();
    }).join();
    return {};
}

}  // namespace vox::platform
