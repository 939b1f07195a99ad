#include "platform/linux/x11_display.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace vox::platform {

namespace {

// Errors on our own connections never reach the process's handler (Xlib's
// default one ends the process); the first one is kept for a trap to read,
// and while a trap lives, each one by the serial of its request.
struct OwnErrors {
    int first = 0;
    bool trapping = false;
    std::map<unsigned long, int> by_request;
};

// Never destroyed: detached threads may still meet X errors during exit.
std::mutex& errors_mutex = *new std::mutex;
std::map<Display*, OwnErrors>& own_errors() {
    static auto* errors = new std::map<Display*, OwnErrors>;
    return *errors;
}
XErrorHandler chained_handler = nullptr;

int filter_error(Display* display, XErrorEvent* error) {
    XErrorHandler chained;
    {
        std::lock_guard lock(errors_mutex);
        auto own = own_errors().find(display);
        if (own != own_errors().end()) {
            OwnErrors& errors = own->second;
            if (errors.first == 0) errors.first = error->error_code;
            if (errors.trapping) errors.by_request.emplace(error->serial, error->error_code);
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
    own_errors()[display] = OwnErrors{};
    return DisplayPtr(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    std::lock_guard lock(errors_mutex);
    install_filter();
    own_errors()[display_] = OwnErrors{0, true, {}};
}

ErrorTrap::~ErrorTrap() {
    std::lock_guard lock(errors_mutex);
    auto own = own_errors().find(display_);
    if (own == own_errors().end()) return;
    own->second.trapping = false;
    own->second.by_request.clear();
}

int ErrorTrap::sync() {
    XSync(display_, False);
    std::lock_guard lock(errors_mutex);
    return own_errors()[display_].first;
}

int ErrorTrap::error_of(unsigned long serial) const {
    std::lock_guard lock(errors_mutex);
    auto own = own_errors().find(display_);
    if (own == own_errors().end()) return 0;
    auto error = own->second.by_request.find(serial);
    return error == own->second.by_request.end() ? 0 : error->second;
}

}  // namespace vox::platform
