#include <pthread.h>

#include "platform/thread_name.h"

namespace vox::platform {

namespace {
// The kernel keeps 15 bytes and the terminating zero.
constexpr std::size_t name_limit = 15;
}  // namespace

void name_current_thread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, name_limit).c_str());
}

}  // namespace vox::platform
