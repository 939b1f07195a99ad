#include "platform/linux/stack_thread_posix.h"

#include <pthread.h>

#include <memory>

#include "core/util/named_thread.h"
#include "platform/linux/errno_text.h"

namespace vox::platform {

namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* data) {
    std::unique_ptr<Start> start(static_cast<Start*>(data));
    set_current_thread_name(start->name);
    start->body();
    return nullptr;
}

}  // namespace

Result<void> PosixStackThreads::run_and_join(std::size_t stack_bytes, const std::string& name,
                                             std::function<void()> body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int code = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    auto* start = new Start{name, std::move(body)};
    if (code == 0) code = pthread_create(&thread, &attributes, thread_main, start);
    pthread_attr_destroy(&attributes);
    if (code != 0) {
        delete start;
        return err(errno_text(code));
    }
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace vox::platform
