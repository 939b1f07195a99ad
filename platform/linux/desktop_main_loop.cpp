#include "platform/linux/desktop_main_loop.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>

#include "core/util/panic.h"
#include "platform/linux/linux_processes.h"

namespace vox::platform::gtk {

void call_from_main(const std::function<void()>& work) {
    bool panicked = true;
    run_guarded([&] {
        work();
        panicked = false;
    });
    if (!panicked) return;
    end_child_processes();
    std::fflush(nullptr);
    _exit(101);
}

void run_on_main(std::function<void()> work) {
    auto* queued = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            call_from_main(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vox::platform::gtk
