#include "platform/linux/x11_display.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace vox::platform {

namespace {

// Errors on our own connections never reach the process's handler (Xlib's
// default one ends the process); the last one is kept for a trap to read.
std::mutex errors_mutex;
std::map<Display*, int>& own_errors() {
    static std::map<Display*, int> errors;
    return errors;
}
XErrorHandler chained_handler = nullptr;

int filter_error(Display* display, XErrorEvent* error) {
    XErrorHandler chained;
    {
        std::lock_guard lock(errors_mutex);
        auto own = own_errors().find(display);
        if (own != own_errors().end()) {
            if (own->second == 0) own->second = error->error_code;
            return 0;
        }
        chained = chained_handler;
    }
    return chained ? chained(display, error) : 0;
}

// A toolkit may have replaced the handler since; put the filter in front of
// whatever handles errors now.
void install_filter() {
    XErrorHandler previous = XSetErrorHandler(filter_error);
    if (previous != filter_error) chained_handler = previous;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
    XCloseDisplay(display);
    std::lock_guard lock(errors_mutex);
    own_errors().erase(display);
}

Result<DisplayPtr> open_display() {
    const char* name = std::getenv("DISPLAY");
    Display* display = XOpenDisplay(nullptr);
    if (!display) return err(std::string("cannot open X display \"") + (name ? name : "") + "\"");
    std::lock_guard lock(errors_mutex);
    install_filter();
    own_errors()[display] = 0;
    return DisplayPtr(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    std::lock_guard lock(errors_mutex);
    install_filter();
    own_errors()[display_] = 0;
}

ErrorTrap::~ErrorTrap() = default;

int ErrorTrap::sync() {
    XSync(display_, False);
    std::lock_guard lock(errors_mutex);
    return own_errors()[display_];
}

}  // namespace vox::platform
