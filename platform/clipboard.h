#pragma once
// The desktop's clipboard as text or image. Each call is one short
// connection; content written stays available to other applications until
// someone else writes the clipboard. Callable from any thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/util/result.h"

namespace vox::platform {

// An image as the desktop holds it: a format name the backend understands
// ("image/png" on X11) and the encoded bytes. The program only saves and
// restores images, so it never decodes them.
struct ClipboardImage {
    std::string format;
    std::vector<uint8_t> bytes;
    bool operator==(const ClipboardImage&) const = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual Result<std::string> read_text() = 0;
    virtual Result<ClipboardImage> read_image() = 0;
    virtual Result<void> write_text(const std::string& text) = 0;
    virtual Result<void> write_image(const ClipboardImage& image) = 0;

    // Returns once an application has taken the content written last, or
    // after the limit. Desktops where a paste reads the clipboard before the
    // paste key's handling ends have nothing to wait for; on X11 the reader
    // asks the owner later, by a round trip of its own.
    virtual void wait_until_taken(std::chrono::milliseconds limit) { (void)limit; }
};

}  // namespace vox::platform
