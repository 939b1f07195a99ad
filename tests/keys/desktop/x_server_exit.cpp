#include "tests/keys/desktop/x_server_exit.h"

#include <X11/Xlib.h>
#include <unistd.h>

namespace vox::test {

namespace {
int exit_status = 1;
}

void exit_when_x_server_goes(int status) {
    exit_status = status;
    XSetIOErrorHandler([](Display*) -> int { _exit(exit_status); });
}

}  // namespace vox::test
