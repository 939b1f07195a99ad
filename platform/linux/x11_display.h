#pragma once
// Display connections of our own and a trap for the X errors that one of our
// requests may cause, without disturbing the handler of the rest of the
// process (a toolkit installs its own).
#include <X11/Xlib.h>

#include <memory>

#include "core/util/result.h"

namespace vox::platform {

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The display named by DISPLAY; the error names it.
Result<DisplayPtr> open_display();

// Collects the errors of the requests made on one display while it lives.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to handle the requests; the first error code, or 0.
    int sync();
    // After sync: the error code of the request that was sent with this
    // serial (NextRequest just before it), or 0. One sync thus tells each of
    // many requests apart.
    int error_of(unsigned long serial) const;

private:
    Display* display_;
};

}  // namespace vox::platform
