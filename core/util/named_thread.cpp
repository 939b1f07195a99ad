#include "core/util/named_thread.h"

#include <utility>

#include "core/util/panic.h"
#include "platform/thread_name.h"

namespace vox {

namespace {
thread_local std::optional<std::string> thread_name;
}

std::string current_thread_name() { return thread_name ? *thread_name : "?"; }

void set_current_thread_name(std::string name) { thread_name = std::move(name); }

std::thread spawn_thread(std::optional<std::string> name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
        if (name) {
            set_current_thread_name(*name);
            platform::name_current_thread(*name);
        }
        run_guarded(body);
    });
}

void spawn_detached(std::optional<std::string> name, std::function<void()> body) {
    spawn_thread(std::move(name), std::move(body)).detach();
}

}  // namespace vox
